#include "foundation/Markdown.h"

#include <cstdio>

extern "C" {
#include <mkdio.h>
}

bool md2html(std::string& html, const std::string& markdown)
{
    html.clear();
    // Written through a temporary file, as Discount's writer expects a stream.
    std::FILE* out = std::tmpfile();
    if (!out)
        return false;
    MMIOT* document = mkd_string(markdown.data(), int(markdown.size()), 0);
    if (!document) {
        std::fclose(out);
        return false;
    }
    const int result = ::markdown(document, out, 0);
    mkd_cleanup(document);
    if (result == 0) {
        std::rewind(out);
        char chunk[16384];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk - 1, out)) > 0)
            html.append(chunk, n);
    }
    std::fclose(out);
    return result == 0;
}
