#include "foundation/Markdown.h"

extern "C" {
#include <mkdio.h>
}

bool md2html(std::string& html, const std::string& markdown)
{
    html.clear();
    // Compiled and read back from the document's own buffer: Discount's
    // markdown() writer frees the document itself on success, so pairing it
    // with mkd_cleanup would free it twice. This also needs no temporary file.
    MMIOT* document = mkd_string(markdown.data(), int(markdown.size()), 0);
    if (!document)
        return false;
    bool ok = false;
    if (mkd_compile(document, 0)) {
        char* text = nullptr;
        const int size = mkd_document(document, &text);
        if (size >= 0) {
            if (text && size > 0)
                html.assign(text, size_t(size));
            // The writer ends every block with a line break.
            if (!html.empty() && html.back() != '\n')
                html.push_back('\n');
            ok = true;
        }
    }
    mkd_cleanup(document);
    return ok;
}
