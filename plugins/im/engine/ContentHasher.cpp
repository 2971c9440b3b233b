/*
 * Reads a content once, piece by piece, and feeds each piece to all the requested digests. The
 * digest objects outlive the call and are reset at the start of the next one, so two threads must
 * not share a hasher.
 */
#include "plugins/im/engine/ContentHasher.h"

#include "plugins/im/engine/StatsTimer.h"

namespace KivPluginIm {

using namespace KivCore;

std::optional<ContentHasher::Digests>
ContentHasher::HashContent(const wxString& path, Request request, const Reader& readNextPiece)
{
    constexpr std::array<const char*, AlgorithmCount> kNames{"md5", "sha1", "sha256"};
    const auto forEachRequested = [request](const auto& action) {
        for (size_t algorithm = 0; algorithm < AlgorithmCount; ++algorithm) {
            if (request[algorithm])
                action(algorithm);
        }
    };

    const StatsTimer timer;
    // The reset comes before the reading because a read that failed has left its digests fed but
    // not finished.
    forEachRequested([&](size_t algorithm) {
        if (m_digests[algorithm])
            m_digests[algorithm]->Reset();
        else
            m_digests[algorithm].emplace(kNames[algorithm]);
    });

    unsigned long long total = 0;
    auto piece = readNextPiece();
    // Ends on an empty piece or on none, which the check below tells apart. An empty content thus
    // still gets digests, those of zero bytes.
    for (; piece && !piece->empty(); piece = readNextPiece()) {
        forEachRequested([&](size_t algorithm) { m_digests[algorithm]->Update(*piece); });
        total += piece->size();
    }

    KIV_TRACE_IF_SLOW(timer, "%u msec to hash %llu bytes of %s", total, path);
    if (!piece)
        return std::nullopt;
    Digests digests;
    forEachRequested(
        [&](size_t algorithm) { digests[algorithm] = m_digests[algorithm]->Finish(); });
    return digests;
}

} // namespace KivPluginIm
