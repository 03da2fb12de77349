// The programs' allocator aborts the process when memory runs out inside operator new;
// these take its place and throw std::bad_alloc instead, as the language asks, so that
// running out fails a query with its reason or ends the program with a message. Memory
// still comes from the same malloc and goes back through the same free (operator
// delete), and the new handler is asked before giving up.
#include <cstdlib>
#include <new>

namespace {

void* Allocate(std::size_t size) {
    if (size == 0)
        size = 1;
    for (;;) {
        if (void* p = std::malloc(size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment.
    size = (size == 0 ? a : (size + a - 1) / a * a);
    for (;;) {
        if (void* p = std::aligned_alloc(a, size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
