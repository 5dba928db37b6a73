// A short busy wait for hand-overs between threads that are usually answered
// within microseconds: going to sleep and being woken costs far more than
// that. Bounded in time, so a slow answer falls back to a real wait.
#pragma once

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLMOOR_CPU_RELAX() _mm_pause()
#else
#define QUILLMOOR_CPU_RELAX() ((void)0)
#endif

template <class Pred>
bool SpinBriefly(Pred ready, std::chrono::microseconds limit = std::chrono::microseconds(50))
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            QUILLMOOR_CPU_RELAX();
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}
