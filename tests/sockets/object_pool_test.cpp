/*
 * Runs the library's pools through small test pools whose hooks leave a trace: which hook ran, how
 * often an item was disposed, what was logged. Items go in through Set and come out through Get,
 * so the order of returns decides what a later Get or Clear(n) takes. The later tests cover a
 * capacity, arrays found by length and checked against a plain vector model, and one pool per
 * run-time type.
 */
#include "sockets/object_pool.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/net_log.h"

using namespace Talvern::Net;

namespace {

// Captures the library's log lines for one test.
class LogLines {
public:
    // The sink captures a raw this, so it must be gone before the object dies; the previous sink
    // is kept for the destructor to put back.
    LogLines() {
        previous_ = SetNetLogSink([this](NetLogLevel level, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(text)});
        });
    }
    ~LogLines() { SetNetLogSink(previous_); }
    std::vector<std::pair<NetLogLevel, std::string>> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<NetLogLevel, std::string>> lines_;
    NetLogSink previous_;
};

struct Thing : IDisposable {
    explicit Thing(int v = 0) : value(v) {}
    void Dispose() override { ++disposals; }
    int value;
    int disposals = 0;
};

// Records the order in which the hooks run.
class RecordingPool : public ObjectPool<Thing> {
public:
    std::vector<std::string> calls;
    bool refuse = false;

protected:
    std::shared_ptr<Thing> CreateNew(const IEventArgs*) override {
        calls.push_back("CreateNew");
        return std::make_shared<Thing>();
    }
    void OnCreate(const std::shared_ptr<Thing>&, const IEventArgs*) override { calls.push_back("OnCreate"); }
    void OnGet(const std::shared_ptr<Thing>&, const IEventArgs*) override { calls.push_back("OnGet"); }
    bool OnSet(const std::shared_ptr<Thing>&, const IEventArgs*) override {
        calls.push_back("OnSet");
        return !refuse;
    }
    void OnClear(const std::shared_ptr<Thing>&, const IEventArgs*) override { calls.push_back("OnClear"); }
};

class SmallPool : public CapicityPool<Thing> {
public:
    explicit SmallPool(int capcity) : CapicityPool<Thing>(capcity) {}

protected:
    std::shared_ptr<Thing> CreateNew(const IEventArgs*) override { return std::make_shared<Thing>(); }
};

// A pool whose OnGet hands the item straight back through its own pool: the lock is re-entrant.
class ReentrantPool : public ObjectPool<Thing> {
protected:
    std::shared_ptr<Thing> CreateNew(const IEventArgs*) override { return std::make_shared<Thing>(); }
    void OnGet(const std::shared_ptr<Thing>& t, const IEventArgs*) override {
        // A new item arrives with value 0 and an empty pool: it becomes 1, and an item of value 2
        // is pooled while Get is still running. When that one is taken later the count may be 0
        // again, but its value is not, so the hook adds nothing more.
        if (count() == 0 && t->value == 0) {
            t->value = 1;
            Set(std::make_shared<Thing>(2));
        }
    }
};

}  // namespace

TEST(ObjectPool, GetCreatesOnEmptyAndReusesReturnedItems) {
    RecordingPool pool;
    auto a = pool.Get();
    // An empty pool runs both creation hooks before OnGet. The trace is then cleared, so the next
    // one shows a reuse by itself.
    EXPECT_EQ(pool.calls, (std::vector<std::string>{"CreateNew", "OnCreate", "OnGet"}));
    pool.calls.clear();
    EXPECT_TRUE(pool.Set(a));
    EXPECT_EQ(pool.count(), 1);
    EXPECT_EQ(pool.Get(), a);
    EXPECT_EQ(pool.calls, (std::vector<std::string>{"OnSet", "OnGet"}));
    EXPECT_EQ(pool.type(), std::type_index(typeid(Thing)));
}

TEST(ObjectPool, SetOfAPooledItemLogsAndAnswersFalse) {
    LogLines log;
    RecordingPool pool;
    auto a = pool.Get();
    EXPECT_TRUE(pool.Set(a));
    // The same pointer is already pooled. Keeping it twice would let two Gets hand one object to
    // two users, so the second Set adds nothing.
    EXPECT_FALSE(pool.Set(a));
    EXPECT_EQ(pool.count(), 1);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, NetLogLevel::Error);
    EXPECT_EQ(lines[0].second, "Set Err: Exist " + TypeFullName<Thing>());
    EXPECT_EQ(TypeFullName<Thing>().find("::"), std::string::npos);

    // Refused by OnSet: not kept, still true.
    pool.refuse = true;
    EXPECT_TRUE(pool.Set(std::make_shared<Thing>()));
    EXPECT_EQ(pool.count(), 1);

    // Untyped returns: another type is ignored.
    pool.refuse = false;
    pool.Set(PoolObject::Of(std::make_shared<int>(3)));
    EXPECT_EQ(pool.count(), 1);
    pool.Set(PoolObject::Of(std::make_shared<Thing>()));
    EXPECT_EQ(pool.count(), 2);
}

TEST(ObjectPool, ClearFormsAndDisposal) {
    RecordingPool pool;
    std::vector<std::shared_ptr<Thing>> items;
    for (int i = 0; i < 3; ++i) items.push_back(std::make_shared<Thing>(i));
    for (auto& t : items) pool.Set(t);

    pool.Clear(1);
    EXPECT_EQ(pool.count(), 2);
    EXPECT_EQ(items[0]->disposals, 0);
    EXPECT_EQ(pool.Get(), items[1]);  // the oldest went
    pool.Set(items[1]);

    // Two items are pooled, so asking for five takes both and is no error.
    pool.Clear(5);
    EXPECT_EQ(pool.count(), 0);
    for (auto& t : items) EXPECT_EQ(t->disposals, 0);

    for (auto& t : items) pool.Set(t);
    // Unlike Clear, Dispose disposes the items it drops, which is why the pool was refilled first.
    // The second call must leave each count at 1.
    pool.Dispose();
    EXPECT_TRUE(pool.disposed());
    EXPECT_EQ(pool.count(), 0);
    for (auto& t : items) EXPECT_EQ(t->disposals, 1);
    pool.Dispose();
    for (auto& t : items) EXPECT_EQ(t->disposals, 1);
}

TEST(ObjectPool, HooksMayCallBackIntoTheirOwnPool) {
    ReentrantPool pool;
    auto t = pool.Get();
    EXPECT_EQ(t->value, 1);
    EXPECT_EQ(pool.count(), 1);
}

TEST(ActivatorCreatePool, MakesItemsWithItsArgumentsOrRaises) {
    ActivatorCreatePool<Thing> withArgs(42);
    EXPECT_EQ(withArgs.Get()->value, 42);
    EXPECT_EQ(withArgs.args.size(), 1u);
    ActivatorCreatePool<Thing> plain;
    EXPECT_EQ(plain.Get()->value, 0);
    // Building the pool with unusable arguments raises nothing; the error comes when Get has to
    // make an item.
    ActivatorCreatePool<Thing> wrong(std::string("no such constructor"));
    EXPECT_THROW(wrong.Get(), std::invalid_argument);
}

TEST(CapicityPool, KeepsOneMoreThanItsCapacity) {
    SmallPool pool(2);
    EXPECT_EQ(pool.capcity(), 2);
    // With a capacity of 2, four returns leave three items, as the count may reach capacity + 1.
    // The fourth Set answers true as well, so the answer does not tell whether the pool grew.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.Set(std::make_shared<Thing>(i)));
    EXPECT_EQ(pool.count(), 3);
    pool.capcity(5);
    EXPECT_EQ(pool.capcity(), 5);
    EXPECT_THROW(pool.capcity(-1), std::invalid_argument);
}

TEST(ArrayPool, FindsArraysByLengthAndKeepsTheOthersInOrder) {
    ArrayPool<std::uint8_t> pool;
    auto five = std::make_shared<std::vector<std::uint8_t>>(5);
    auto seven = std::make_shared<std::vector<std::uint8_t>>(7);
    pool.Set(five, ArrayPoolArg(5));
    pool.Set(seven, ArrayPoolArg(7));
    // The younger array is picked because its length fits, where a plain ObjectPool hands out its
    // oldest item; the array of five stays for a later Get.
    EXPECT_EQ(pool.Get(ArrayPoolArg(7)), seven);
    auto fresh = pool.Get(ArrayPoolArg(7));
    EXPECT_NE(fresh, seven);
    EXPECT_EQ(fresh->size(), 7u);
    EXPECT_EQ(pool.Get(ArrayPoolArg(5)), five);
    EXPECT_EQ(pool.count(), 0);
    EXPECT_THROW(pool.Get(), std::invalid_argument);
    EXPECT_THROW(pool.Get(ArrayPoolArg(-1)), std::invalid_argument);
}

// A random mix of operations against a model: the lengths always match the pooled arrays, in order.
TEST(ArrayPool, LengthQueueStaysInStepWithThePool) {
    ArrayPool<int> pool;
    std::vector<std::shared_ptr<std::vector<int>>> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        // Lengths 0 to 3 are few enough that pooled arrays often share one, which tests that the
        // oldest match is taken and that its own entry leaves the length queue.
        const int len = static_cast<int>(rng() % 4);
        if (op < 4) {
            auto a = std::make_shared<std::vector<int>>(static_cast<std::size_t>(len));
            pool.Set(a);
            model.push_back(a);
        } else if (op < 8) {
            auto got = pool.Get(ArrayPoolArg(len));
            auto it = std::find_if(model.begin(), model.end(), [&](auto& a) { return static_cast<int>(a->size()) == len; });
            if (it == model.end()) {
                EXPECT_EQ(got->size(), static_cast<std::size_t>(len));
            } else {
                EXPECT_EQ(got, *it);
                model.erase(it);
            }
        } else if (op == 8) {
            const int n = static_cast<int>(rng() % 3);
            pool.Clear(n);
            // Clear(n) takes the oldest, from the front. The min covers a model shorter than n,
            // where erase would run past the end.
            model.erase(model.begin(), model.begin() + std::min<std::size_t>(static_cast<std::size_t>(n), model.size()));
        } else if (rng() % 20 == 0) {
            // Reached for op 9 and then one time in 20, about 15 of the 3000 steps, so the pool
            // has time to fill between full clears.
            pool.Clear();
            model.clear();
        }
        std::vector<std::int32_t> lengths;
        for (auto& a : model) lengths.push_back(static_cast<std::int32_t>(a->size()));
        ASSERT_EQ(pool.Lengths(), lengths) << "step " << step;
        ASSERT_EQ(pool.count(), static_cast<int>(model.size()));
    }
    pool.Dispose();
    EXPECT_TRUE(pool.Lengths().empty());
}

namespace {
// The virtual destructor makes the type polymorphic; without it typeid on an Animal would give
// Animal and not Cat, and routing by run-time type could not work.
struct Animal {
    virtual ~Animal() = default;
};
struct Cat : Animal {};
struct Dog : Animal {};
// Used only through the run-time forms.
struct Fish : Animal {};
// Runs while the program's globals are set up, so Fish is declared without a registry or a typed
// call.
const bool fishKnown = BaseTypePool<Animal>::Declare<Fish>();

class Zoo : public BaseTypePool<Animal> {
public:
    std::shared_ptr<ActivatorCreatePool<Dog>> dogs = std::make_shared<ActivatorCreatePool<Dog>>();

protected:
    // Null for types other than Dog leaves the choice to the base, which then makes an
    // ActivatorCreatePool, as the Cat checks show.
    std::shared_ptr<IObjectPool> CreatePool(std::type_index type) override {
        return type == std::type_index(typeid(Dog)) ? dogs : nullptr;
    }
};
}  // namespace

TEST(BaseTypePool, MakesOnePoolPerTypeAndRoutesItemsByRunTimeType) {
    Zoo zoo;
    auto cats = zoo.GetPool<Cat>();
    EXPECT_NE(std::dynamic_pointer_cast<ActivatorCreatePool<Cat>>(cats), nullptr);
    EXPECT_EQ(zoo.GetPool<Cat>(), cats);
    EXPECT_EQ(zoo.GetPool(typeid(Cat)), cats);
    EXPECT_EQ(zoo.GetPool<Dog>(), zoo.dogs);  // from the CreatePool hook

    auto cat = zoo.Get<Cat>();
    std::shared_ptr<Animal> asAnimal = cat;
    zoo.Set(asAnimal);  // the pool of its run-time type
    EXPECT_EQ(zoo.GetPoolCount<Cat>(), 1);
    EXPECT_EQ(zoo.GetPoolCount(typeid(Dog)), 0);
    EXPECT_EQ(zoo.Get(typeid(Cat)), asAnimal);
    zoo.Set(typeid(Dog), std::make_shared<Dog>());
    EXPECT_EQ(zoo.dogs->count(), 1);

    // Bird is named in no typed call and is not declared, so the registry cannot build its pool
    // from a type_index alone.
    struct Bird : Animal {};
    EXPECT_THROW(zoo.GetPool(typeid(Bird)), std::invalid_argument);

    // A fresh registry's run-time forms know every type declared in the process, with no typed call
    // on it first.
    Zoo other;
    ASSERT_TRUE(fishKnown);
    EXPECT_NE(std::dynamic_pointer_cast<ActivatorCreatePool<Fish>>(other.GetPool(typeid(Fish))), nullptr);
    auto fish = other.Get(typeid(Fish));
    EXPECT_NE(std::dynamic_pointer_cast<Fish>(fish), nullptr);
    other.Set(typeid(Fish), fish);
    EXPECT_EQ(other.GetPoolCount(typeid(Fish)), 1);
    EXPECT_EQ(other.Get(typeid(Fish)), fish);
    // Cat is known here because the typed calls on zoo name it: declarations count for the
    // process, while pools and their counts belong to one registry.
    other.Set(typeid(Cat), std::make_shared<Cat>());
    EXPECT_EQ(other.GetPoolCount(typeid(Cat)), 1);
    other.Dispose();

    zoo.Dispose();
    EXPECT_TRUE(zoo.disposed());
    // Disposing the registry reaches both the pool from the hook and the one it built itself.
    EXPECT_TRUE(zoo.dogs->disposed());
    EXPECT_TRUE(std::dynamic_pointer_cast<Unit>(cats)->disposed());
}
