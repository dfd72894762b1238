// A library-wide object that is built at load and never destroyed. The
// library's static destructors would run at process exit before its unload,
// while host threads may still wait on the object's locks and conditions
// (destroying a condition waits for its waiters): so none is registered.
#pragma once

#include <new>
#include <utility>

namespace tvk {

template <typename T>
class Lasting {
public:
    template <typename... Args>
    explicit Lasting(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    ~Lasting() = default;  // trivial: nothing runs at exit
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tvk
