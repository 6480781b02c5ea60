#pragma once

#include <string>

// Markdown to an HTML fragment through Discount; false (and `html` empty)
// when the text could not be converted.
bool md2html(std::string& html, const std::string& markdown);
