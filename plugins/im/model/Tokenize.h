#pragma once

#include <wx/string.h>

// Appends to `tokens` every run of characters of `text` that are not among `delimiters`.
template <class Container>
void Tokenize(Container& tokens, const wxString& text, const wxString& delimiters)
{
    size_t begin = text.find_first_not_of(delimiters);
    while (begin != wxString::npos) {
        const size_t end = text.find_first_of(delimiters, begin);
        tokens.push_back(text.substr(begin, end - begin));
        begin = text.find_first_not_of(delimiters, end);
    }
}
