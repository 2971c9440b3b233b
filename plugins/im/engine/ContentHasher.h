#pragma once

#include "core/base/Digest.h"
#include "core/base/Text.h"

#include <array>
#include <bitset>

namespace KivPluginIm {

// Computes any of the content digests in one pass. Each algorithm is fetched when it is first asked
// for and then kept, so one hasher should serve all files of a thread.
class ContentHasher
{
public:
    enum Algorithm
    {
        Md5,
        Sha1,
        Sha256,
        AlgorithmCount
    };
    using Request = std::bitset<AlgorithmCount>;
    // Raw; empty where not requested.
    using Digests = std::array<std::string, AlgorithmCount>;
    // Gives the next piece of the content, an empty one at the end, and none when it cannot go on.
    using Reader = std::function<std::optional<std::string_view>()>;

    // None unless the content was read to its end: a digest of part of it would stand for content
    // that the file never had.
    std::optional<Digests> HashContent(const wxString& path, Request request,
                                       const Reader& readNextPiece);

private:
    std::array<std::optional<KivCore::Digest>, AlgorithmCount> m_digests;
};

} // namespace KivPluginIm
