// Finding a text within another, as the find-and-replace targets (rich-text and
// Rowframe controls) search: forward from a position, or backward so that the
// match ends at or before it; with or without regard to letter case; anywhere
// or as a whole word. Letters, digits and the underscore make words, and bytes
// above 127 count as letters, which is what they are in the texts controls hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qmrt {

std::optional<size_t> find_text(std::string_view text, std::string_view sought, size_t from, bool forward,
                                bool insensitive, bool whole_word);

}  // namespace qmrt
