// The local API's port-name change on a given document, without the
// window: every check before any change, and the change in one step at most.
#include "localapi/LocalApiPortNameOperations.h"

#include "device/ISync.h"
#include "localapi/LocalApiDocumentReads.h"
#include "foundation/UiHelpers.h"
#include "localapi/LocalApiOperationSupport.h"

using namespace localapiops;

// Merges the requested names into a full table of the current ones and hands the document that
// table only when the two differ. Data runs from `names` into `current` and its copy `wanted`, the
// request then overwrites single entries of `wanted`, and a last comparison decides on the one
// call to `setPortNames`. The form of the request is checked first, then the revision, then the
// session, then each name, so a refusal at any point leaves only local tables behind. Both tables
// hold 16 ports per direction, so LOCAL_API_PORT_COUNT must not exceed 16.
QJsonObject LocalApiPortNameOperations::applyLocalApiSetPortNamesToModel(PipelineModel& document,
                                                                         ISync& sync,
                                                                         IPipeNameProvider& names,
                                                                         const QJsonObject& body,
                                                                         int& status)
{
    status = 200;
    int expected = 0;
    if (!readLocalApiExpectedRevision(body, expected))
        return badRevision(status);
    const QString destination = body.value(QStringLiteral("destination")).toString();
    const bool defaults = destination == QLatin1String("default");
    if (!defaults && destination != QLatin1String("preset"))
        return fail(status, 400, QStringLiteral("destination must be \"preset\" or \"default\"."));
    const QJsonValue portNamesValue = body.value(QStringLiteral("portNames"));
    if (!portNamesValue.isObject())
        return fail(status, 400, QStringLiteral("portNames must be an object."));
    if (!localApiRevisionMatches(document, expected))
        return revisionMismatch(status, document, expected);
    // Refusals from here on also carry the revision. It has just matched the document's, so
    // `expected` can be reported without reading it again.
    auto refuse = [&](int code, const QString& message) {
        return fail(status, code, message, {{"revision", expected}});
    };
    if (defaults && !sync.isConnected())
        return refuse(409, QStringLiteral("Default port names can only be changed while a "
                                          "Tolvane device session is active."));

    // The same choice governs both ends: names are read from this source and `defaults` goes to
    // `setPortNames`, so the comparison is made against the set that would be changed.
    const IPipeNameProvider::Source source =
        defaults ? IPipeNameProvider::SRC_DEFAULT : IPipeNameProvider::SRC_PRESET;
    QString current[2][16];
    QString wanted[2][16];
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < LOCAL_API_PORT_COUNT; ++port) {
            current[dir][port] = names.getPortName(nullptr, PortDir(dir), uint8_t(port), source);
            // Starting from the current name means a port the request leaves out keeps its name,
            // although the whole table is handed over.
            wanted[dir][port] = current[dir][port];
        }

    const QJsonObject portNames = portNamesValue.toObject();
    // A misspelled key such as "input" is refused here; the loop below looks up just the two known
    // keys and would pass over it in silence.
    for (auto it = portNames.begin(); it != portNames.end(); ++it)
        if (it.key() != QLatin1String("inputs") && it.key() != QLatin1String("outputs"))
            return refuse(
                400, QStringLiteral("portNames contains unsupported key \"%1\".").arg(it.key()));

    QJsonObject accepted;
    const char* const members[] = {"inputs", "outputs"};
    // The index serves twice, for the key in `members` and for the direction in both tables, so
    // the order of `members` must agree with the values cast to PortDir above.
    for (int dir = 0; dir < 2; ++dir) {
        const QString member = QLatin1String(members[dir]);
        if (!portNames.contains(member))
            continue;
        const QJsonValue value = portNames.value(member);
        if (!value.isObject())
            return refuse(400, QStringLiteral("portNames.%1 must be an object.").arg(member));
        QJsonObject echoed;
        const QJsonObject entries = value.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const int port = portFromDisplayName(it.key());
            if (port < 0)
                return refuse(400, QStringLiteral("portNames.%1 references unknown port \"%2\".")
                                       .arg(member, it.key()));
            if (!it.value().isNull() && !it.value().isString())
                return refuse(400, QStringLiteral("portNames.%1.\"%2\" must be a string or null.")
                                       .arg(member, it.key()));
            // A null turns into an empty string here, so null and "" both store an empty name,
            // while the echo keeps the null as sent.
            const QString name = it.value().toString();
            // The limit counts encoded bytes, not characters: ten "é" use 20 bytes.
            if (!name.isEmpty() && !fitsUtf8ByteLimit(name, LOCAL_API_PORT_NAME_UTF8_BYTES))
                return refuse(400, QStringLiteral("Port name for \"%1\" exceeds the UTF-8 byte "
                                                  "limit of %2 bytes (%3 used).")
                                       .arg(it.key())
                                       .arg(LOCAL_API_PORT_NAME_UTF8_BYTES)
                                       .arg(utf8BytesUsed(name)));
            wanted[dir][port] = name;
            echoed.insert(it.key(), it.value());
        }
        accepted.insert(member, echoed);
    }

    bool differs = false;
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < LOCAL_API_PORT_COUNT; ++port)
            differs = differs || wanted[dir][port] != current[dir][port];
    // Equal tables skip the call, so sending the present names again leaves the document as it
    // was.
    if (differs)
        document.setPortNames(defaults, wanted, !defaults);

    return QJsonObject{
        {QStringLiteral("ok"), true},
        {QStringLiteral("operation"), QStringLiteral("set_port_names")},
        {QStringLiteral("destination"), destination},
        {QStringLiteral("portNames"), accepted},
        {QStringLiteral("revision"), localApiRevisionOf(document)},
    };
}
