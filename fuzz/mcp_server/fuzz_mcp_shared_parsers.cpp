// The parsers of the shared MCP helpers on any bytes: the discovery file,
// the configuration utility's two replies and pipe addresses.
#include "mcp_shared/tolvane_mcp_config_utility.h"
#include "mcp_shared/tolvane_mcp_current_editor.h"
#include "mcp_shared/tolvane_pipeline_address.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

// Hands the same bytes to each parser in turn and checks only what a parser accepts, since a
// refusal is a normal outcome for random input. Accepted records must satisfy their own validity
// test or fixed limits, and an accepted address must also survive being written out and parsed
// again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    TolvaneMcpCurrentEditor record;
    if (parseTolvaneMcpCurrentEditor(bytes, record)
        && (!record.isValid() || !isTolvaneMcpLoopbackBaseUrl(record.baseUrl)))
        std::abort();

    TolvaneMcpToolParseResult tools;
    QString error;
    if (parseTolvaneMcpToolsPayload(bytes, QStringLiteral("mcp_state"), tools, &error)) {
        if (tools.tools.size() > 20)
            std::abort();
        for (const TolvaneMcpToolInfo& tool : tools.tools) {
            // The limit counts UTF-8 bytes, not characters: 32 ASCII letters pass, while 11
            // characters of three bytes each make 33 and abort.
            if (tool.id.isEmpty() || tool.id.toUtf8().size() > 32 || tool.state.isEmpty())
                std::abort();
        }
    }
    TolvaneMcpManualInstructions manual;
    if (parseTolvaneMcpManualInstructionsPayload(bytes, manual, &error) && !manual.isValid())
        std::abort();

    TolvanePipelineAddress segments;
    if (parseTolvanePipelineAddressJson(QString::fromUtf8(bytes), segments, &error)) {
        // What parses must come back the same through the builder.
        TolvanePipelineAddress again;
        // The order matters: the comparison runs only after the second parse has succeeded and
        // filled its result.
        if (segments.isEmpty()
            || !parseTolvanePipelineAddressJson(tolvanePipelineAddressToCompactJson(segments),
                                                again, &error)
            || !(again == segments))
            std::abort();
    }
    qint32 row = 0, column = 0;
    // The result is ignored, so this call is exercised only for crashes and bad memory access.
    parseTolvaneSingleSegmentAddressJson(QString::fromUtf8(bytes), row, column, &error);
    return 0;
}
