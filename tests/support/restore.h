#pragma once
// Gives a variable (a static configuration value) its old value back when the test ends.

namespace testsupport {

template <typename T>
struct Restore {
    T& slot;
    T saved;
    explicit Restore(T& s) : slot(s), saved(s) {}
    ~Restore() { slot = saved; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
};

}  // namespace testsupport
