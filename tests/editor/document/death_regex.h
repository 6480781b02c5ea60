#pragma once
// The regular expression that matches an assertion's text literally.

#include <string>

inline std::string literally(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}
