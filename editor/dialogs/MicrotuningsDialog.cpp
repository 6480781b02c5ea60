/*
 * Shows the tuning slots held by the sync object and moves them to and from Scala files. The combo
 * box index is the slot number throughout, and indexChanged is the one place that refreshes the
 * text and the buttons for it. Import parses a file, uploads it through m_sync and then refreshes
 * from there; export writes the text that indexChanged would show. Both convert through a local
 * Scala object, so the dialog keeps no tuning data of its own.
 */
#include "dialogs/MicrotuningsDialog.h"

#include "device/session/Synchronization.h"
#include "dialogs/Scala.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextStream>
#include <QVBoxLayout>

namespace {

QString tr(const char* text) { return QCoreApplication::translate("Microtunings", text); }

// Returns the widget with its own type, so creating, naming and assigning fit in one expression,
// for layouts as well.
template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

const char* const kScalaFilter = "Scala files (*.scl)";

} // namespace

// Creates the widgets and stores the ones needed later in members. The two inner layouts start
// without a parent and get one through addLayout.
void Ui_Microtunings::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("Microtunings"));
    dialog->resize(723, 465);
    dialog->setWindowTitle(tr("Microtunings"));
    auto* layout = named(new QVBoxLayout(dialog), "verticalLayout_2");
    auto* top = named(new QHBoxLayout(), "horizontalLayout");
    label = named(new QLabel(tr("&Slot:"), dialog), "label");
    slot = named(new QComboBox(dialog), "slot");
    slot->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    // With no minimum contents length this sizes like the deprecated
    // AdjustToMinimumContentsLength: the icon allowance only adds to that length.
    slot->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    label->setBuddy(slot);
    top->addWidget(label);
    top->addWidget(slot);
    layout->addLayout(top);
    contents = named(new QPlainTextEdit(dialog), "contents");
    contents->setReadOnly(true);
    contents->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(contents);
    auto* buttons = named(new QHBoxLayout(), "horizontalLayout_2");
    // The expanding spacer takes up the free width and pushes the buttons to the right.
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnImport = named(new QPushButton(tr("&Import"), dialog), "btnImport");
    btnExport = named(new QPushButton(tr("&Export"), dialog), "btnExport");
    btnClose = named(new QPushButton(tr("&Close"), dialog), "btnClose");
    for (QPushButton* button : {btnImport, btnExport, btnClose})
        buttons->addWidget(button);
    layout->addLayout(buttons);
    // Connected to pressed, so the dialog closes as the button goes down, not on release.
    QObject::connect(btnClose, &QPushButton::pressed, dialog, &QDialog::accept);
    QWidget::setTabOrder(slot, contents);
    QWidget::setTabOrder(contents, btnImport);
    QWidget::setTabOrder(btnImport, btnExport);
    QWidget::setTabOrder(btnExport, btnClose);
}

MicrotuningsDialog::MicrotuningsDialog(QWidget* parent, TolvaneSync& sync)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_sync(sync)
{
    m_ui.setupUi(this);
    for (int i = 0; i < m_sync.getMaxMicrotunings(); ++i) {
        const Microtuning* tuning = m_sync.getMicrotuning(uint8_t(i));
        // Either a description or a scale makes a slot count as filled. A missing tuning and one
        // with neither are both listed as "None".
        const bool filled = tuning && (!tuning->description.isEmpty() || !tuning->scale.empty());
        m_ui.slot->addItem(
            QStringLiteral("%1: %2").arg(i + 1).arg(filled ? tuning->description : tr("None")), i);
    }
    // Connected after the list is filled, because adding the first item already selects it and
    // would emit the signal. The explicit call at the end does the first refresh instead.
    connect(m_ui.slot, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &MicrotuningsDialog::indexChanged);
    connect(m_ui.btnImport, &QPushButton::clicked, this, &MicrotuningsDialog::importScala);
    connect(m_ui.btnExport, &QPushButton::clicked, this, &MicrotuningsDialog::exportScala);
    indexChanged(m_ui.slot->currentIndex());
}

// Sets the buttons before looking up the tuning, so they are right even if there is none. Index
// -1, an empty list, disables both and clears the text.
void MicrotuningsDialog::indexChanged(int index)
{
    // Slots the hub lists beyond those it takes writes for are shown and
    // exported, never imported into.
    const bool writable = index >= 0 && index < WRITABLE_SLOTS;
    m_ui.btnImport->setEnabled(writable);
    m_ui.btnImport->setToolTip(writable ? QString()
                                        : tr("Tolvane takes tunings into slots 1 to 8 only."));
    m_ui.btnExport->setEnabled(index >= 0);
    const Microtuning* tuning = index >= 0 ? m_sync.getMicrotuning(uint8_t(index)) : nullptr;
    if (!tuning) {
        m_ui.contents->clear();
        return;
    }
    Scala scala;
    scala.init(tuning->description, tuning->scale);
    m_ui.contents->setPlainText(scala.toText());
}

// Each step that fails returns before the list entry or the text is touched, so the dialog goes on
// showing the slot as it was. The entry is renamed only after a successful upload.
void MicrotuningsDialog::importScala()
{
    const int index = m_ui.slot->currentIndex();
    if (index < 0 || index >= WRITABLE_SLOTS)
        return;
    const QString path = askOpenFileName(tr("Import"), tr(kScalaFilter));
    if (path.isEmpty())
        return;
    const QString shown = QDir::toNativeSeparators(path);
    // Only regular files: a FIFO would block the dialog until a writer comes.
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        showError(tr("Error"), tr("File %1 couldn't be opened for reading!").arg(shown));
        return;
    }
    Scala scala;
    // The size is tested first, so a file over the limit is not read into memory.
    if (file.size() > MAX_FILE_BYTES || !scala.read(file.readAll())) {
        showError(tr("Error"), tr("Failed parsing contents of %1!").arg(shown));
        return;
    }
    // Kept in a local variable because constData points into it and must stay valid during the
    // upload.
    const QByteArray description = scala.getDescription().toUtf8();
    if (!m_sync.writeMicrotuning(int8_t(index), scala.getData(), description.constData())) {
        showError(tr("Error"), tr("Failed uploading to Tolvane!"));
        return;
    }
    m_ui.slot->setItemText(index, QStringLiteral("%1: %2").arg(index + 1).arg(
                                      scala.isEmpty() ? tr("None") : scala.getDescription()));
    // Changing an item's text does not change the index and so emits no signal; the refresh must
    // be called. It reads the slot back from m_sync, not from the parsed file.
    indexChanged(index);
}

// Works for the slots that cannot be imported into as well. The tuning is checked before a path is
// asked for, and an existing file at that path is replaced.
void MicrotuningsDialog::exportScala()
{
    const int index = m_ui.slot->currentIndex();
    const Microtuning* tuning = index >= 0 ? m_sync.getMicrotuning(uint8_t(index)) : nullptr;
    if (!tuning)
        return; // no slot, nothing to write
    const QString path = askSaveFileName(tr("Export As"), tr(kScalaFilter));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        showError(
            tr("Error"),
            tr("File %1 couldn't be opened for writing!").arg(QDir::toNativeSeparators(path)));
        return;
    }
    Scala scala;
    scala.init(tuning->description, tuning->scale);
    QTextStream out(&file);
    // Set before the first write, so that descriptions with non-ASCII characters do not depend on
    // the system's locale.
    out.setCodec("UTF-8");
    out << scala.toText();
    // Empties the stream's buffer into the file while it is still open.
    out.flush();
    file.close();
}

// Returns an empty string when the user cancels, which importScala takes as the sign to stop;
// askSaveFileName does the same for exportScala.
QString MicrotuningsDialog::askOpenFileName(const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(this, caption, QString(), filter);
}

QString MicrotuningsDialog::askSaveFileName(const QString& caption, const QString& filter)
{
    return QFileDialog::getSaveFileName(this, caption, QString(), filter);
}

// Blocks until the message is dismissed, so callers return to an unchanged dialog afterwards.
void MicrotuningsDialog::showError(const QString& title, const QString& text)
{
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}
