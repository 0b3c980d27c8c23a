#pragma once

// Lifetimes of COM objects and of COM on a thread, for the platform code that talks to the
// shell and to the imaging component.
#include <windows.h>
#include <objbase.h>

namespace klarix::platform::win32 {

// Releases a COM interface when it goes.
template <class T>
class Com {
  public:
    Com() = default;
    explicit Com(T* p) : m_p(p) {}
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }

    // Takes `p` in place of the interface held, which is released.
    void reset(T* p = nullptr) {
        if (m_p != nullptr) m_p->Release();
        m_p = p;
    }
    // Where a call that makes an interface puts it; only on an empty holder.
    T** out() { return &m_p; }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

  private:
    T* m_p = nullptr;
};

// COM on this thread for the life of the object, in the given model (the shell's menus want a
// single-threaded apartment); balanced only when this object started it, so a thread already
// set up otherwise keeps what it has.
class ComScope {
  public:
    explicit ComScope(DWORD model) : m_status(CoInitializeEx(nullptr, model)) {}
    ~ComScope() {
        if (SUCCEEDED(m_status)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT m_status;
};

}  // namespace klarix::platform::win32
