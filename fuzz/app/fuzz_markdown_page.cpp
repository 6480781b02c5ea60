// A preset description written by a stranger: Discount turns it into HTML,
// the editor puts that in its page frame and the description view lays the
// page out. None of it may crash; a failed conversion leaves no HTML.
//
// Discount and Qt are the system's, uninstrumented, so the fuzzer sees no
// coverage in them. An input whose first byte is odd is therefore read as
// a list of Markdown's own tokens (bytes below the table's size) and
// literal characters, which reaches far more of the grammar than bytes do.
#include "app/HelpPages.h"
#include "foundation/Markdown.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The view's layout needs fonts: a GUI application on the offscreen platform.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

namespace {

const char* const TOKENS[] = {
    "\n",   "\n\n",    "# ",         "## ", "###### ",  "=\n", "-\n", "*",  "**", "_",
    "__",   "`",       "```\n",      "~~~", "    ",     "\t",  "> ",  "- ", "+ ", "1. ",
    "[",    "](",      ")",          "![",  "[^",       "]:",  "<",   ">",  "</", "&",
    "&#",   ";",       "|",          "---", "***",      "\\",  "%",   "\"", "'",  "=",
    "  \n", "http://", "<a href=\"", "<p>", "<script>", "{",   "}",   "^",  "^(", "@",
};
constexpr size_t TOKEN_COUNT = sizeof TOKENS / sizeof TOKENS[0];

std::string markdownOf(const uint8_t* data, size_t size)
{
    if (size == 0 || !(data[0] & 1))
        return std::string(reinterpret_cast<const char*>(data), size);
    std::string text;
    for (size_t i = 1; i < size; ++i)
        text +=
            data[i] < TOKEN_COUNT ? std::string(TOKENS[data[i]]) : std::string(1, char(data[i]));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string markdown = markdownOf(data, std::min<size_t>(size, 16 << 10));
    std::string html = "left over";
    if (md2html(html, markdown)) {
        if (!html.empty() && html.back() != '\n')
            std::abort();
    } else if (!html.empty()) {
        std::abort();
    }

    const QString page =
        HelpPages::stylizedDescription(QString::fromUtf8(markdown.data(), int(markdown.size())));
    if (!page.startsWith(QLatin1String("<html><head>"))
        || !page.endsWith(QLatin1String("</body></html>")))
        std::abort();
    QTextDocument view;
    view.setTextWidth(400);
    view.setHtml(page);
    view.size();
    view.toPlainText();
    return 0;
}
