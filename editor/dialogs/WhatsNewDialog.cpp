/*
 * Shows a changelog and, when a newer version is listed, offers the matching update. populate
 * turns the news document into markdown with marker divs around each section, converts it to html
 * once and keeps that in m_html. setHtmlContents then filters the kept html by the two check boxes
 * and shows it, so toggling a box needs no new conversion. Building the markdown also sets the two
 * newer flags, which the notice and the telemetry event read, so it has to come first.
 * populateLatestMessage is the other way in: it shows ready-made html without filters or offers.
 */
#include "dialogs/WhatsNewDialog.h"

#include "foundation/EditorApp.h"
#include "foundation/LCDescriptionBrowser.h"
#include "foundation/Markdown.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"

#include <tolvane_version.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cstring>

// Written into the markdown and searched for again in the converted html, so they have to come
// through the conversion unchanged. The order must match the P_ constants and the replacements
// below.
const char* const WhatsNewDialog::MARKERS[P_COUNT] = {"<div>_END_</div>", "<div>_EDITOR_</div>",
                                                      "<div>_FIRMWARE_</div>", "<div>_BOTH_</div>"};
// The end marker turns into the closing tag for whichever div was opened before it.
const char* const WhatsNewDialog::REPLACEMENTS[P_COUNT] = {"</div>", "<div class=\"editor\">",
                                                           "<div class=\"firmware\">",
                                                           "<div class=\"editor firmware\">"};

namespace {

const char* const kGeometryKey = "whatsnew/geometry";

// A marker also takes the one byte that follows it in the html.
size_t skipLength(int kind) { return std::strlen(WhatsNewDialog::MARKERS[kind]) + 1; }

// The earliest marker at or after `from`; npos when there is none.
size_t findMarker(const std::string& html, size_t from, int& kind)
{
    // npos is the largest size_t, so a first hit beats it and a miss never does. Without a hit,
    // kind keeps the caller's value.
    size_t best = std::string::npos;
    for (int k = 0; k < WhatsNewDialog::P_COUNT; ++k) {
        const size_t at = html.find(WhatsNewDialog::MARKERS[k], from);
        if (at < best) {
            best = at;
            kind = k;
        }
    }
    return best;
}

// Reads leniently: a value that is no object, a missing member and a non-string all give an empty
// string. The present flag tells those cases from a string that really is empty.
std::string stringMember(const rapidjson::Value& object, const char* name, bool* present = nullptr)
{
    if (present)
        *present = false;
    // Must come before FindMember, which rapidjson permits on objects only.
    if (!object.IsObject())
        return {};
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString())
        return {};
    if (present)
        *present = true;
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

// The result points into the document, so it is valid only while that stays alive and unchanged.
// Null covers both a missing member and one of another type.
const rapidjson::Value* arrayMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
}

// What is kept of one changelog message. hasDiscussion records that the link was a string in the
// document, even an empty one.
struct Message
{
    std::string text;
    std::string discussion;
    bool hasDiscussion = false;
};

// The text and its discussion link; a message without a link gets none.
void appendMessage(std::string& out, const Message& message)
{
    out += message.text + "\n\n";
    if (message.hasDiscussion)
        out += "[Discussion](" + message.discussion + ")\n\n";
    // Closes the section whose opening marker the caller wrote, so each call needs exactly one
    // opened before it.
    out += std::string(WhatsNewDialog::MARKERS[WhatsNewDialog::P_END]) + "\n";
}

// Only ever raises the flag, so after a run over many entries it tells whether at least one was
// newer. The prefixes end in a space to join directly with the product name, and an older entry
// gets none.
const char* statusPrefix(const QString& running, const std::string& entry, bool& newer)
{
    const QString version = QString::fromStdString(entry);
    if (versionIsLess(running, version)) {
        newer = true;
        return "Newer ";
    }
    return running == version ? "Current " : "";
}

} // namespace

void Ui_WhatsNewDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("WhatsNewDialog"));
    dialog->resize(1025, 660);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    browser = new LCDescriptionBrowser(dialog);
    browser->setObjectName(QStringLiteral("browser"));
    browser->setMinimumSize(0, 0);
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    browser->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    verticalLayout->addWidget(browser);
    infoLabel = new QLabel(dialog);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setWordWrap(true);
    infoLabel->setText(QStringLiteral(
        "A firmware upgrade is <b>required</b>! The memory contents of Tolvane will be "
        "automatically backed up and restored after upgrade."));
    verticalLayout->addWidget(infoLabel);
    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    lblShow = new QLabel(QDialog::tr("Show:"), dialog);
    lblShow->setObjectName(QStringLiteral("lblShow"));
    cbEditor = new QCheckBox(QDialog::tr("&Editor Changelog"), dialog);
    cbEditor->setObjectName(QStringLiteral("cbEditor"));
    // Both boxes are set before the constructor connects their signals, so this triggers no
    // rendering.
    cbEditor->setChecked(true);
    cbFirmware = new QCheckBox(QDialog::tr("&Firmware Changelog"), dialog);
    cbFirmware->setObjectName(QStringLiteral("cbFirmware"));
    cbFirmware->setChecked(true);
    lblShow->setBuddy(cbEditor);
    btnAction = new QPushButton(QDialog::tr("Download"), dialog);
    btnAction->setObjectName(QStringLiteral("btnAction"));
    btnOk = new QPushButton(QDialog::tr("OK"), dialog);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    hboxLayout->addWidget(lblShow);
    hboxLayout->addWidget(cbEditor);
    hboxLayout->addWidget(cbFirmware);
    hboxLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    hboxLayout->addWidget(btnAction);
    hboxLayout->addWidget(btnOk);
    verticalLayout->addLayout(hboxLayout);
    dialog->setWindowTitle(QDialog::tr("What's New?"));
    // Leaves through reject even when labelled OK, so the caller can tell a plain close from the
    // result codes of the action button.
    QObject::connect(btnOk, &QPushButton::clicked, dialog, &QDialog::reject);
    QWidget::setTabOrder(browser, cbEditor);
    QWidget::setTabOrder(cbEditor, cbFirmware);
    QWidget::setTabOrder(cbFirmware, btnAction);
    QWidget::setTabOrder(btnAction, btnOk);
}

WhatsNewDialog::WhatsNewDialog(QWidget* parent, EditorTelemetry& telemetry)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      m_telemetry(telemetry)
{
    setWindowModality(Qt::WindowModal);
    m_ui.setupUi(this);
    // Both stay hidden until offer has something to show in them.
    m_ui.btnAction->hide();
    m_ui.infoLabel->hide();
    connect(m_ui.cbEditor, &QCheckBox::stateChanged, this, &WhatsNewDialog::onFiltersChanged);
    connect(m_ui.cbFirmware, &QCheckBox::stateChanged, this, &WhatsNewDialog::onFiltersChanged);

    const QByteArray geometry =
        EditorApp::getSettings()->value(QLatin1String(kGeometryKey)).toByteArray();
    // A saved geometry wins over the default. Otherwise the dialog takes 40% of the parent's width
    // and half its height, centred: a parent at (100, 50) of 1000 x 800 gives 400 x 400 at (400,
    // 250). Without a parent, the size from setupUi stays.
    if (!geometry.isEmpty()) {
        restoreGeometry(geometry);
    } else if (parent) {
        const QRect area = parent->geometry();
        const QSize size(int(float(area.width()) * 0.4f), int(float(area.height()) * 0.5f));
        resize(size);
        move(area.x() + (area.width() - size.width()) / 2,
             area.y() + (area.height() - size.height()) / 2);
    }
}

// Writes one outer section per date, with up to two inner sections for editor and firmware. Both
// flags are only set to true here, never cleared, so the caller supplies their starting values. A
// document without an entries object gives just the built-in note, or nothing.
std::string WhatsNewDialog::changelogMarkdown(const NewsDocument& news,
                                              const QString& editorVersion,
                                              const QString& currentFirmwareVersion,
                                              bool builtInNewer, bool& editorNewer,
                                              bool& firmwareNewer)
{
    std::string out;
    if (builtInNewer)
        out +=
            "**Using built-in changelog, up to version " + editorVersion.toStdString() + ".**\n\n";
    if (!news.IsObject())
        return out;
    const auto entries = news.FindMember("entries");
    if (entries == news.MemberEnd() || !entries->value.IsObject())
        return out;

    // Dates keep the order of the document; nothing is sorted here.
    for (auto date = entries->value.MemberBegin(); date != entries->value.MemberEnd(); ++date) {
        std::string editorVer, firmwareVer;
        Message editorMessage, firmwareMessage;
        if (const rapidjson::Value* messages = arrayMember(date->value, "messages")) {
            for (const rapidjson::Value& message : messages->GetArray()) {
                bool isEditor = false, isFirmware = false;
                if (const rapidjson::Value* tags = arrayMember(message, "tags"))
                    for (const rapidjson::Value& tag : tags->GetArray()) {
                        const std::string name = stringMember(tag, "name");
                        // Versions are gathered per date rather than per message, so one message
                        // tagged with both names fills in both.
                        if (name == "editor") {
                            editorVer = stringMember(tag, "version");
                            isEditor = true;
                        } else if (name == "firmware") {
                            firmwareVer = stringMember(tag, "version");
                            isFirmware = true;
                        }
                    }
                // Messages with neither tag are left out of the changelog.
                if (!isEditor && !isFirmware)
                    continue;
                Message read;
                // A message tagged for both counts as the editor's. One message of each kind is
                // kept per date, so a later one replaces an earlier one.
                read.text = stringMember(message, "text");
                read.discussion = stringMember(message, "discussion_url", &read.hasDiscussion);
                (isEditor ? editorMessage : firmwareMessage) = read;
            }
        }
        // A date needs at least one version to be listed, even if it has message text.
        if (editorVer.empty() && firmwareVer.empty())
            continue;

        // The date heading belongs to both kinds when both versions are present, so it stays
        // visible while either box is checked.
        const int dateKind = !editorVer.empty() && !firmwareVer.empty() ? P_BOTH
                             : !editorVer.empty()                       ? P_EDITOR
                                                                        : P_FIRMWARE;
        out += std::string(MARKERS[dateKind]) + "#"
               + std::string(date->name.GetString(), date->name.GetStringLength()) + "\n\n";

        // Worked out before looking at the message texts, so a newer version raises its flag even
        // when there is no text to show for it.
        const std::string editorStatus = statusPrefix(editorVersion, editorVer, editorNewer);
        // With no known firmware version there is nothing to compare, so the heading gets no
        // prefix and the flag stays as it was.
        const std::string firmwareStatus =
            currentFirmwareVersion.isEmpty()
                ? std::string()
                : statusPrefix(currentFirmwareVersion, firmwareVer, firmwareNewer);

        if (!editorMessage.text.empty()) {
            const bool firmwareText = !firmwareMessage.text.empty();
            // An editor text alone beside a firmware version stands for both. Editor 1.3 and
            // firmware 2.1 with one shared message give a single section headed "Editor 1.3 &
            // Firmware 2.1", plus any status prefixes, and it survives either filter.
            const int kind = firmwareText ? P_EDITOR : !firmwareVer.empty() ? P_BOTH : P_EDITOR;
            out += std::string(MARKERS[kind]) + "### " + editorStatus + "Editor " + editorVer;
            if (!firmwareText && !firmwareVer.empty())
                out += " & " + firmwareStatus + "Firmware " + firmwareVer;
            out += "\n\n";
            appendMessage(out, editorMessage);
        }
        if (!firmwareMessage.text.empty()) {
            out += std::string(MARKERS[P_FIRMWARE]) + "\n### " + firmwareStatus + "Firmware "
                   + firmwareVer + "\n\n";
            appendMessage(out, firmwareMessage);
        }
        // Ends the date's section. The inner ones were closed by appendMessage, and filterSections
        // relies on this nesting being balanced.
        out += MARKERS[P_END];
    }
    return out;
}

// Copies the html, turning visible markers into div tags and leaving out hidden sections whole. A
// hidden section's end marker is dropped with it, so the divs that remain still pair up.
std::string WhatsNewDialog::filterSections(const std::string& html, bool showEditor,
                                           bool showFirmware)
{
    // End markers and sections for both kinds are never hidden, even with both boxes off;
    // setHtmlContents deals with that case before calling.
    const auto hidden = [&](int kind) {
        return (kind == P_EDITOR && !showEditor) || (kind == P_FIRMWARE && !showFirmware);
    };
    std::string out;
    size_t pos = 0;
    while (pos < html.size()) {
        int kind = P_END;
        const size_t at = findMarker(html, pos, kind);
        if (at == std::string::npos) {
            out.append(html, pos, std::string::npos);
            break;
        }
        out.append(html, pos, at - pos);
        // The limit matters when a marker ends the html: there is no following byte to take, and
        // the sum would land one past the end.
        pos = std::min(at + skipLength(kind), html.size());
        if (!hidden(kind)) {
            out += REPLACEMENTS[kind];
            continue;
        }
        // Skip to the matching end; a section left open hides the rest.
        for (int depth = 1; depth > 0;) {
            int next = P_END;
            const size_t found = findMarker(html, pos, next);
            if (found == std::string::npos) {
                pos = html.size();
                break;
            }
            pos = std::min(found + skipLength(next), html.size());
            // Opening markers of every kind count, as sections nest. Hiding an editor date with
            // one editor message inside takes the depth from 1 to 2, back to 1 at the message's
            // end and to 0 at the date's.
            depth += next == P_END ? -1 : 1;
        }
    }
    return out;
}

// The order matters: the markdown step sets the newer flags, and the notice and the telemetry
// event depend on them.
bool WhatsNewDialog::populate(const NewsDocument& news, const latest_version_info_t& latest,
                              bool builtInNewer, const QString& currentFirmwareVersion,
                              WhatsNewScenario scenario, bool firmwareRequired)
{
    const QString running = QStringLiteral(TOLVANE_VERSION);
    const std::string markdown = changelogMarkdown(news, running, currentFirmwareVersion,
                                                   builtInNewer, m_editorNewer, m_firmwareNewer);
    // Comes before the final rendering because it may uncheck the editor box, and the page has to
    // reflect that.
    showNotice(latest, currentFirmwareVersion, firmwareRequired);
    m_telemetry.track(EditorEventFactory::makeWhatsNewShown(
        scenario, latest.editorVersion.c_str(), latest.firmwareVersion.c_str(), m_editorNewer,
        m_firmwareNewer, firmwareRequired));
    // The result still contains the markers, which is what lets onFiltersChanged filter it again
    // later.
    md2html(m_html, markdown);
    setHtmlContents(m_html);
    return true;
}

// Meant to run once per dialog, since each call adds another connection to the action button.
void WhatsNewDialog::offer(const QString& title, const QString& text, const QString& action,
                           int result)
{
    setWindowTitle(title);
    m_ui.infoLabel->setText(text);
    m_ui.infoLabel->show();
    m_ui.btnAction->setText(action);
    m_ui.btnAction->show();
    // Captures the result by value, because the click comes after this call has returned. Closing
    // with it tells the caller which update was chosen.
    connect(m_ui.btnAction, &QPushButton::clicked, this, [this, result] { done(result); });
    // Only the label changes; the button still rejects.
    m_ui.btnOk->setText(QStringLiteral("&Cancel"));
}

// An editor update goes before a firmware update, so when both are newer only the editor is
// offered. The flags from changelogMarkdown choose the case, while latest supplies just the
// version numbers in the text.
void WhatsNewDialog::showNotice(const latest_version_info_t& latest,
                                const QString& currentFirmwareVersion, bool firmwareRequired)
{
    const QString running = QStringLiteral(TOLVANE_VERSION);
    const QString editor = QString::fromStdString(latest.editorVersion);
    const QString firmware = QString::fromStdString(latest.firmwareVersion);
    const QString download = QStringLiteral("&Download Latest Editor");
    if (m_editorNewer && m_firmwareNewer) {
        offer(QStringLiteral("Editor Update Required First"),
              QStringLiteral("<b>New Editor version %1 is available!</b> (Current version is %2). "
                             "<b>New Firmware version %3 is available too!</b> (Current version "
                             "is %4).<br><br>First, update the Editor. After restarting with the "
                             "new Editor version, you will be able to update the Firmware.")
                  .arg(editor, running, firmware, currentFirmwareVersion),
              download, RESULT_EDITOR);
    } else if (m_editorNewer) {
        offer(QStringLiteral("Editor Update Available"),
              QStringLiteral("<b>New Editor version %1 is available!</b> (Current version is %2). "
                             "Click the download button below to get the new version. The Editor "
                             "will close.")
                  .arg(editor, running),
              download, RESULT_EDITOR);
    } else if (m_firmwareNewer) {
        // All values go in through one arg call, so a percent sign inside a version is not taken
        // for another placeholder.
        offer(firmwareRequired ? QStringLiteral("Firmware Update Required!")
                               : QStringLiteral("Firmware Update Available"),
              QStringLiteral("<b>New Firmware version %1 is available!</b>%2 (Current version is "
                             "%3). Click the update button below to upgrade. The Tolvane's memory "
                             "contents will be backed up and restored automatically.")
                  .arg(firmware,
                       firmwareRequired ? QStringLiteral(" <b>It is a required update!</b>")
                                        : QString(),
                       currentFirmwareVersion),
              QStringLiteral("Up&date Firmware"), RESULT_FIRMWARE);
        // Leaves only firmware notes in view for a required update. Unchecking also fires
        // onFiltersChanged at once; populate renders again when the new html is ready.
        if (firmwareRequired)
            m_ui.cbEditor->setChecked(false);
    } else {
        m_ui.btnOk->setText(QStringLiteral("OK"));
    }
}

void WhatsNewDialog::setHtmlContents(const std::string& html)
{
    std::string page = "<html><head><link rel=\"stylesheet\" type=\"text/css\" "
                       "href=\"tvi:///style_with_lists\" /></head><body>";
    const bool showEditor = m_ui.cbEditor->isChecked();
    const bool showFirmware = m_ui.cbFirmware->isChecked();
    // Needs its own page, as filterSections would still let sections for both kinds through.
    if (!showEditor && !showFirmware)
        page += "<div style=\"margin: auto;width: 50%;height: 50%;vertical-align: "
                "middle;text-align: center;padding:70px 0;\"><p>&nbsp;</p><p>You are curious! "
                ":)</p><p>Here's some blank space:</p></div>";
    else
        page += filterSections(html, showEditor, showFirmware);
    page += "</body></html>";
    // Decodes as UTF-8 with an explicit length, so the text is not cut at an embedded null byte.
    m_page = QString::fromUtf8(page.data(), int(page.size()));
    m_ui.browser->setHtml(m_page);
}

// The contents go to the browser as they are, and m_html is not set. Hiding the check boxes
// therefore matters: toggling one would replace this message with the page built from m_html.
bool WhatsNewDialog::populateLatestMessage(const QString& contents, const QString& title)
{
    setWindowTitle(title.isEmpty() ? QStringLiteral("\"What's New?\"") : title);
    m_page = contents;
    m_ui.browser->setHtml(contents);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_ui.lblShow, m_ui.btnAction, m_ui.cbEditor, m_ui.cbFirmware, m_ui.infoLabel})
        widget->hide();
    m_ui.btnOk->setText(QStringLiteral("OK"));
    return true;
}

// Works from the stored html, so it is cheap enough to run on each toggle. A partially checked
// state is ignored.
void WhatsNewDialog::onFiltersChanged(int state)
{
    if (state == Qt::Unchecked || state == Qt::Checked)
        setHtmlContents(m_html);
}

// QDialog sends accept, reject and the window's close button through this method, so the event and
// the geometry are recorded however the dialog ends. Both come before the base call, which hides
// the dialog and may lead to its deletion.
void WhatsNewDialog::done(int result)
{
    m_telemetry.track(EditorEventFactory::makeWhatsNewClosed());
    EditorApp::getSettings()->setValue(QLatin1String(kGeometryKey), saveGeometry());
    QDialog::done(result);
}
