#include "RestoreMailbox.h"

namespace lum
{

RestoreMailbox::Posting::Posting (RestoreMailbox& box) : box_ (box), lock_ (box.lock_)
{
    box_.take_.beginWrite(); // odd: a load is writing
}

RestoreMailbox::Posting::~Posting()
{
    box_.take_.endWrite(); // even: ready
}

bool RestoreMailbox::isWaiting (std::uint32_t version) const noexcept
{
    return (version & 1u) == 0 && version != appliedVersion();
}

std::uint32_t RestoreMailbox::collect (std::array<TakeNote, maxTakeNotes>& notes, TakeBend* bends,
                                       TakeMirror::Header& header) const noexcept
{
    const auto version = take_.version();

    if ((version & 1u) != 0 || version == applied_.load (std::memory_order_relaxed))
        return 0;

    header = take_.copyTo (notes, bends);

    if (take_.version() != version)
        return 0; // a newer load started during the copy: take it at the next block

    return version;
}

} // namespace lum
