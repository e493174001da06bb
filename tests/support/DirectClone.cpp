// Under ThreadSanitizer only: clone() goes straight to the C library's, past the sanitizer's own
// wrapper. QProcess starts a program vfork-style (the child shares the parent's memory until it
// runs the program), and that wrapper then runs its after-fork bookkeeping on the parent's own
// state from inside the child: from the first started program on, the sanitizer no longer sees
// the locks the main thread takes inside uninstrumented libraries (libpulse's main-loop lock),
// reports every handover under them as a race, and can fail its own internal checks. Without the
// wrapper the child touches nothing of the sanitizer's but its usual calls before exec.
#if defined(__SANITIZE_THREAD__)

#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/types.h>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction libcClone()
{
    void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* function = libc ? ::dlsym(libc, "clone") : nullptr;
    if (!function)
        std::abort();
    return reinterpret_cast<CloneFunction>(function);
}

} // namespace

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    // The optional arguments are read whether or not the flags ask for them, as the C library's
    // own wrapper does.
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    static const CloneFunction real = libcClone();
    return real(function, stack, flags, argument, parentTid, tls, childTid);
}

#endif
