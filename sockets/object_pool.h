#pragma once
// Generic pools of reusable objects with hooks that subclasses override:
// - ObjectPool<T>: a lazily made first-in first-out queue under a re-entrant monitor lock;
// - ActivatorCreatePool<T>: makes new items with fixed constructor arguments;
// - CapicityPool<T>: keeps returned items while it holds at most `capcity` (so up to capcity + 1);
// - ArrayPool<T>: arrays (std::vector<T>) kept by length;
// - BaseTypePool<T>: one pool per concrete type derived from T, found by type.
// Items are shared objects; CreateNew may make nothing (a null item). Hooks and item disposal run
// under the pool's lock, so a hook may call back into its own pool. Any thread may call; `count`
// reads without the lock.

#include <algorithm>
#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "sockets/disposable.h"
#include "sockets/net_log.h"
#include "sockets/sizes.h"
#include "sockets/type_name.h"

namespace Talvern::Net {

// Marker of the argument that every pool operation takes (or none: a null pointer).
class IEventArgs {
public:
    virtual ~IEventArgs() = default;
};

class IUnit {
public:
    virtual ~IUnit() = default;
    virtual bool disposed() const = 0;
};

// An object handed to a pool without its static type (IObjectPool::Set). Holds a std::shared_ptr<X>.
struct PoolObject {
    template <typename X>
    static PoolObject Of(std::shared_ptr<X> item) {
        return PoolObject{std::any(std::move(item))};
    }
    std::any value;
};

class IObjectPool {
public:
    virtual ~IObjectPool() = default;
    virtual std::int32_t count() const = 0;
    virtual std::type_index type() const = 0;
    // Returns an untyped object: one holding the pooled type goes back to the pool, any other is ignored.
    virtual void Set(const PoolObject& obj, const IEventArgs* args = nullptr) = 0;
};

// The disposable base: Dispose runs OnDispose once, then marks the unit disposed.
class Unit : public IUnit, public IDisposable {
public:
    bool disposed() const override { return _disposed.load(std::memory_order_acquire); }
    void Dispose() override {
        // Two threads disposing at once still run OnDispose once.
        if (disposing_.exchange(true, std::memory_order_acq_rel)) return;
        OnDispose();
        _disposed.store(true, std::memory_order_release);
    }

protected:
    virtual void OnDispose() = 0;
    std::atomic<bool> _disposed{false};
    std::atomic<bool> disposing_{false};
};

template <typename T>
class ObjectPool : public Unit, public IObjectPool {
public:
    using Item = std::shared_ptr<T>;

    std::int32_t count() const override { return count_.load(std::memory_order_acquire); }
    void Set(const PoolObject& obj, const IEventArgs* args = nullptr) override {
        if (const auto* item = std::any_cast<Item>(&obj.value)) Set(*item, args);
    }
    std::type_index type() const override { return typeid(T); }

    // The oldest pooled item, or a new one (CreateNew, then OnCreate); OnGet runs in both cases.
    virtual Item Get(const IEventArgs* arg = nullptr) {
        std::lock_guard lock(para);
        Item t;
        auto& q = pool();
        if (q.empty()) {
            t = CreateNew(arg);
            OnCreate(t, arg);
        } else {
            t = std::move(q.front());
            q.pop_front();
            SyncCount();
        }
        OnGet(t, arg);
        return t;
    }

    // Refuses (false, and the error line "Set Err: Exist <type>") an item the pool already holds.
    // Otherwise queues it when OnSet agrees, and answers true either way. A null item is an argument
    // error.
    virtual bool Set(const Item& t, const IEventArgs* arg = nullptr) {
        if (!t) throw std::invalid_argument("cannot return a null item to a pool of " + TypeFullName<T>());
        std::lock_guard lock(para);
        if (Contains(t)) {
            LogExists();
            return false;
        }
        if (OnSet(t, arg)) {
            pool().push_back(t);
            SyncCount();
        }
        return true;
    }

    // Takes every item, oldest first: OnClear, then disposes it when it is disposable.
    virtual void Clear(const IEventArgs* arg = nullptr) {
        std::lock_guard lock(para);
        auto& q = pool();
        while (!q.empty()) {
            Item item = std::move(q.front());
            q.pop_front();
            SyncCount();
            OnClear(item, arg);
            if constexpr (std::is_polymorphic_v<T>) {
                if (auto* disposable = dynamic_cast<IDisposable*>(item.get())) disposable->Dispose();
            }
        }
    }

    // Takes the `count` oldest items (all when fewer) and runs OnClear on each; they are not disposed.
    virtual void Clear(std::int32_t count, const IEventArgs* arg = nullptr) {
        std::lock_guard lock(para);
        auto& q = pool();
        for (std::int32_t i = 0; i < count && !q.empty(); ++i) {
            Item item = std::move(q.front());
            q.pop_front();
            SyncCount();
            OnClear(item, arg);
        }
    }

protected:
    virtual Item CreateNew(const IEventArgs* arg) = 0;
    virtual void OnClear(const Item& t, const IEventArgs* arg) {}
    virtual bool OnSet(const Item& t, const IEventArgs* arg) { return true; }
    virtual void OnGet(const Item& t, const IEventArgs* arg) {}
    virtual void OnCreate(const Item& t, const IEventArgs* arg) {}
    void OnDispose() override { Clear(nullptr); }

    // The free items, made on first use.
    std::deque<Item>& pool() {
        std::call_once(lazyOnce_, [this] { _lazy = std::make_unique<std::deque<Item>>(); });
        return *_lazy;
    }
    bool Contains(const Item& t) { return std::find(pool().begin(), pool().end(), t) != pool().end(); }
    void SyncCount() { count_.store(static_cast<std::int32_t>(pool().size()), std::memory_order_release); }
    void LogExists() const { NetLogError("Set Err: Exist " + TypeFullName<T>()); }

    std::recursive_mutex para;  // the pool's monitor lock

private:
    std::once_flag lazyOnce_;
    std::unique_ptr<std::deque<Item>> _lazy;
    std::atomic<std::int32_t> count_{0};
};

// Makes new items with the constructor arguments given here (the parameterless constructor without
// any). A T that has no matching constructor makes Get raise an argument error.
template <typename T>
class ActivatorCreatePool : public ObjectPool<T> {
public:
    using typename ObjectPool<T>::Item;

    template <typename... A>
    explicit ActivatorCreatePool(A... arguments) : args{std::any(arguments)...} {
        if constexpr (std::is_constructible_v<T, A...> && !std::is_abstract_v<T>) {
            factory_ = [arguments...] { return std::make_shared<T>(arguments...); };
        } else {
            factory_ = []() -> Item {
                throw std::invalid_argument("no constructor of " + TypeFullName<T>() + " matches the pool's arguments");
            };
        }
    }

    const std::vector<std::any> args;  // the constructor arguments, as given

protected:
    Item CreateNew(const IEventArgs*) override { return factory_(); }

private:
    std::function<Item()> factory_;
};

// Keeps a returned item while the pool holds at most `capcity` items: up to capcity + 1 in all. A
// refused item is simply not kept (Set still answers true).
template <typename T>
class CapicityPool : public ObjectPool<T> {
public:
    using typename ObjectPool<T>::Item;

    std::int32_t capcity() const { return _capcity.load(std::memory_order_acquire); }
    void capcity(std::int64_t value) { _capcity.store(CheckSize(value, "pool capacity"), std::memory_order_release); }

protected:
    explicit CapicityPool(std::int64_t capcity) : _capcity(CheckSize(capcity, "pool capacity")) {}
    bool OnSet(const Item& t, const IEventArgs* arg) override { return this->count() <= capcity(); }

    std::atomic<std::int32_t> _capcity;
};

// The argument of every ArrayPool operation: the array length wanted.
struct ArrayPoolArg : IEventArgs {
    ArrayPoolArg() = default;
    explicit ArrayPoolArg(std::int32_t length_) : length(length_) {}
    std::int32_t length = 0;
};

// Arrays kept by length. `_lengthqueue` holds the length of each pooled array, in the pool's order.
template <typename T>
class ArrayPool : public ObjectPool<std::vector<T>> {
    using Base = ObjectPool<std::vector<T>>;

public:
    using typename Base::Item;
    using Base::Set;

    // The first pooled array of the length (the others keep their order), or a new one.
    Item Get(const IEventArgs* arg = nullptr) override {
        std::lock_guard lock(this->para);
        const std::int32_t n = LengthOf(arg);
        auto& q = this->pool();
        Item t;
        auto found = std::find(_lengthqueue.begin(), _lengthqueue.end(), n);
        if (found == _lengthqueue.end()) {
            t = CreateNew(arg);
            this->OnCreate(t, arg);
        } else {
            const auto k = found - _lengthqueue.begin();
            t = std::move(q[static_cast<std::size_t>(k)]);
            q.erase(q.begin() + k);
            _lengthqueue.erase(found);
            this->SyncCount();
        }
        this->OnGet(t, arg);
        return t;
    }
    Item Get(const ArrayPoolArg& arg) { return Get(static_cast<const IEventArgs*>(&arg)); }

    bool Set(const Item& t, const IEventArgs* arg = nullptr) override {
        if (!t) throw std::invalid_argument("cannot return a null array to an array pool");
        std::lock_guard lock(this->para);
        if (this->Contains(t)) {
            this->LogExists();
            return false;
        }
        if (this->OnSet(t, arg)) {
            this->pool().push_back(t);
            _lengthqueue.push_back(static_cast<std::int32_t>(t->size()));
            this->SyncCount();
        }
        return true;
    }
    bool Set(const Item& t, const ArrayPoolArg& arg) { return Set(t, static_cast<const IEventArgs*>(&arg)); }

    void Clear(const IEventArgs* arg = nullptr) override {
        std::lock_guard lock(this->para);
        Base::Clear(arg);
        _lengthqueue.clear();
    }
    void Clear(std::int32_t count, const IEventArgs* arg = nullptr) override {
        std::lock_guard lock(this->para);
        const std::size_t before = this->pool().size();
        Base::Clear(count, arg);
        _lengthqueue.erase(_lengthqueue.begin(),
                           _lengthqueue.begin() + static_cast<std::ptrdiff_t>(before - this->pool().size()));
    }

    // Lengths of the pooled arrays, in pool order.
    std::vector<std::int32_t> Lengths() {
        std::lock_guard lock(this->para);
        return {_lengthqueue.begin(), _lengthqueue.end()};
    }

protected:
    Item CreateNew(const IEventArgs* arg) override {
        return std::make_shared<std::vector<T>>(static_cast<std::size_t>(LengthOf(arg)));
    }

    std::deque<std::int32_t> _lengthqueue;

private:
    static std::int32_t LengthOf(const IEventArgs* arg) {
        const auto* a = dynamic_cast<const ArrayPoolArg*>(arg);
        if (!a) throw std::invalid_argument("an array pool operation needs an ArrayPoolArg");
        return CheckSize(a->length, "array length");
    }
};

// A registry of pools keyed by concrete type, for items whose types derive from T. C++ makes generic
// code only for types it sees at compile time, so the run-time forms (GetPool(type), Get(type, …),
// Set(type, …), GetPoolCount(type)) work for every type declared to the registries of T in this
// process (by a typed call on any registry, or by Declare<O>()), or that CreatePool provides; a type
// never declared is an argument error.
template <typename T>
class BaseTypePool : public Unit {
public:
    using Base = std::shared_ptr<T>;

    // Makes a type derived from T known to every registry of T in this process, so the run-time forms
    // (GetPool(type), Get(type), Set(type, t)) can make its pool and reach its typed Get and Set. The
    // typed forms declare their type themselves; a type used only at run time is declared once, e.g.
    // by a namespace-scope `static const bool known = BaseTypePool<Base>::Declare<Derived>();`.
    template <typename O>
    static bool Declare() {
        static_assert(std::is_base_of_v<T, O>, "a BaseTypePool holds types derived from its base");
        std::lock_guard lock(KnownMutex());
        Known().try_emplace(typeid(O), Entry{
                                           [] { return std::make_shared<ActivatorCreatePool<O>>(); },
                                           [](BaseTypePool& self, const IEventArgs* arg) -> Base {
                                               return self.GetPool<O>()->Get(arg);
                                           },
                                           [](BaseTypePool& self, const Base& t, const IEventArgs* arg) {
                                               if (auto typed = std::dynamic_pointer_cast<O>(t))
                                                   self.GetPool<O>()->Set(typed, arg);
                                           },
                                       });
        return true;
    }

    // The pool registered for the type; else CreatePool(type); else a new ActivatorCreatePool of it.
    std::shared_ptr<IObjectPool> GetPool(std::type_index type) {
        std::lock_guard lock(para);
        if (auto it = _poolMap.find(type); it != _poolMap.end()) return it->second;
        std::shared_ptr<IObjectPool> pool = CreatePool(type);
        if (!pool) pool = EntryOf(type).makePool();
        _poolMap[type] = pool;
        return pool;
    }

    void SetPool(std::type_index type, std::shared_ptr<IObjectPool> pool) {
        std::lock_guard lock(para);
        _poolMap[type] = std::move(pool);
    }

    template <typename O>
    std::shared_ptr<ObjectPool<O>> GetPool() {
        static const bool declared = Declare<O>();
        (void)declared;
        auto typed = std::dynamic_pointer_cast<ObjectPool<O>>(GetPool(typeid(O)));
        if (!typed) throw std::logic_error("the pool registered for " + TypeFullName<O>() + " is not an ObjectPool of it");
        return typed;
    }
    template <typename O>
    void SetPool(std::shared_ptr<ObjectPool<O>> pool) {
        Declare<O>();
        SetPool(typeid(O), std::move(pool));
    }
    template <typename O>
    std::int32_t GetPoolCount() {
        return GetPool<O>()->count();
    }
    template <typename O>
    std::shared_ptr<O> Get(const IEventArgs* arg = nullptr) {
        return GetPool<O>()->Get(arg);
    }
    // Returns the item to the pool of its run-time type.
    template <typename O>
    void Set(const std::shared_ptr<O>& t, const IEventArgs* arg = nullptr) {
        if (!t) throw std::invalid_argument("cannot return a null item to a type pool");
        if (std::type_index(typeid(*t)) == std::type_index(typeid(O))) Declare<O>();
        Set(typeid(*t), std::static_pointer_cast<T>(t), arg);
    }

    // Through the typed Get of the type, made once per type and kept in _getpools.
    Base Get(std::type_index type, const IEventArgs* arg = nullptr) {
        std::function<Base(const IEventArgs*)> entry;
        {
            std::lock_guard lock(para);
            auto it = _getpools.find(type);
            if (it == _getpools.end())
                it = _getpools.emplace(type, [this, get = EntryOf(type).get](const IEventArgs* a) { return get(*this, a); })
                         .first;
            entry = it->second;
        }
        return entry(arg);
    }
    // Through the typed Set of the type, made once per type and kept in _setpools.
    void Set(std::type_index type, const Base& t, const IEventArgs* arg = nullptr) {
        std::function<void(const Base&, const IEventArgs*)> entry;
        {
            std::lock_guard lock(para);
            auto it = _setpools.find(type);
            if (it == _setpools.end())
                it = _setpools
                         .emplace(type, [this, set = EntryOf(type).set](const Base& x, const IEventArgs* a) { set(*this, x, a); })
                         .first;
            entry = it->second;
        }
        entry(t, arg);
    }
    std::int32_t GetPoolCount(std::type_index type) { return GetPool(type)->count(); }

    // Once: marks the registry disposed, disposes every registered pool and forgets them.
    void Dispose() override {
        std::lock_guard lock(para);
        if (disposing_.exchange(true, std::memory_order_acq_rel)) return;
        _disposed.store(true, std::memory_order_release);
        OnDispose();
        for (auto& [type, pool] : _poolMap)
            if (auto disposable = std::dynamic_pointer_cast<IDisposable>(pool)) disposable->Dispose();
        _poolMap.clear();
        _setpools.clear();
        _getpools.clear();
    }

protected:
    // Hook: a pool for a type that has none yet; none by default.
    virtual std::shared_ptr<IObjectPool> CreatePool(std::type_index type) { return nullptr; }
    void OnDispose() override {}

    std::map<std::type_index, std::shared_ptr<IObjectPool>> _poolMap;
    std::map<std::type_index, std::function<Base(const IEventArgs*)>> _getpools;
    std::map<std::type_index, std::function<void(const Base&, const IEventArgs*)>> _setpools;
    std::recursive_mutex para;  // the registry's monitor lock

private:
    // What the run-time forms need of a type: its default pool and its typed Get and Set.
    struct Entry {
        std::function<std::shared_ptr<IObjectPool>()> makePool;
        std::function<Base(BaseTypePool&, const IEventArgs*)> get;
        std::function<void(BaseTypePool&, const Base&, const IEventArgs*)> set;
    };
    static std::map<std::type_index, Entry>& Known() {
        static std::map<std::type_index, Entry> known;
        return known;
    }
    static std::mutex& KnownMutex() {
        static std::mutex mutex;
        return mutex;
    }
    // C++ cannot make an object of a type it has never seen named: such a type is an argument error.
    static Entry EntryOf(std::type_index type) {
        std::lock_guard lock(KnownMutex());
        auto it = Known().find(type);
        if (it == Known().end())
            throw std::invalid_argument("no pool can be made for " + DemangledTypeName(type) +
                                        ": the type was never declared to the registry");
        return it->second;
    }
};

}  // namespace Talvern::Net
