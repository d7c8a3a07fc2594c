#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

// On in debug builds, and in the sanitizer builds (LUM_CHECK_THREAD_ROLES), whose concurrency
// tests read the count of clashes.
#if JUCE_DEBUG || LUM_CHECK_THREAD_ROLES
 #define LUM_ONE_THREAD_AT_A_TIME 1
#else
 #define LUM_ONE_THREAD_AT_A_TIME 0
#endif

namespace lum
{

// Debug and sanitizer builds: catches two threads inside calls that a thread role gives to one
// thread at a time (the audio thread's calls; a control thread's calls that replace the take). A
// guarded call holds an Entry for its length; an Entry made while another thread holds one is
// counted, and asserts. The thread inside may enter again (a call inside a call). The owner is
// one relaxed atomic, swapped without locking or waiting, so the audio thread may use it; other
// builds keep nothing and do nothing.
//
// Threads: any; telling them apart is what it does.
class OneThreadAtATime
{
public:
    class Entry
    {
    public:
        explicit Entry (OneThreadAtATime& check) noexcept
        {
#if LUM_ONE_THREAD_AT_A_TIME
            const auto self = std::this_thread::get_id();
            auto inside = std::thread::id();

            if (check.owner_.compare_exchange_strong (inside, self, std::memory_order_relaxed))
                owned_ = &check;
            else if (inside != self)
            {
                check.clashes_.fetch_add (1, std::memory_order_relaxed);
                jassertfalse; // another thread is inside: the role has two threads
            }
#else
            juce::ignoreUnused (check);
#endif
        }

        ~Entry()
        {
#if LUM_ONE_THREAD_AT_A_TIME
            if (owned_ != nullptr)
                owned_->owner_.store (std::thread::id(), std::memory_order_relaxed);
#endif
        }

    private:
#if LUM_ONE_THREAD_AT_A_TIME
        OneThreadAtATime* owned_ = nullptr;
#endif

        JUCE_DECLARE_NON_COPYABLE (Entry)
    };

    // How many entries found another thread inside (always 0 where the check is off).
    int clashes() const noexcept
    {
#if LUM_ONE_THREAD_AT_A_TIME
        return clashes_.load (std::memory_order_relaxed);
#else
        return 0;
#endif
    }

private:
#if LUM_ONE_THREAD_AT_A_TIME
    static_assert (std::atomic<std::thread::id>::is_always_lock_free);
    std::atomic<std::thread::id> owner_ {};
    std::atomic<int> clashes_ { 0 };
#endif
};

} // namespace lum
