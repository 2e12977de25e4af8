// Repacks a RAR comic book (CBR) into a ZIP (CBZ) or TAR (CBT) that holds
// only its pages, renamed 0001.jpg, 0002.png … in reading order. RAR is read
// with libarchive, which reads stored and compressed RAR 4 and 5 entries;
// volumes split across files are refused, not joined.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace comic_archive {

inline constexpr uint64_t kMaxEntries = 100'000;               // every header counts
inline constexpr uint64_t kMaxPageBytes = 128ull << 20;        // unpacked size of one page
inline constexpr uint64_t kMaxTotalBytes = 16ull << 30;        // sum over the pages only

// Negative, zero or positive like strcmp: both names lower-cased (full
// Unicode mapping), digit runs compared by value ("img007" equals "img7"),
// everything else by code point. Inputs are UTF-8; "" sorts first.
int natural_cmp(std::string_view a, std::string_view b);

// Writes the pages of the RAR archive at `input` to a new archive at
// `output` ("cbz": stored ZIP, ZIP64 when needed; "cbt": GNU TAR) and answers
// how many. Every limit is checked before `output` is created; on failure a
// partly written `output` is left for the caller to remove. Blocking; holds
// at most one copy block in memory.
// `between_passes`, when set, runs after the listing and before the copy:
// the seam through which tests change the file under the repack.
shell::Result<uint64_t> repack(const std::string& input, const std::string& output, std::string_view format,
                               const std::function<void()>& between_passes = {});

}  // namespace comic_archive
