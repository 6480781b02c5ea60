/*
 * Edits 32 port names, one line edit per id, for either the preset or the device defaults. The
 * constructor fills the boxes from the name provider with signals blocked, then computes
 * conflicts, preview and status once. After that each text change runs the same chain, in which
 * the conflict flags must be fresh before colours and status text read them. An event filter on
 * the dialog and its boxes follows Ctrl to switch into copy mode, where a click pulls in the other
 * scope's name. Nothing here writes to the provider: the caller collects the result through
 * getPortNames.
 */
#include "dialogs/PortNamesDialog.h"

#include "dialogs/PortPreview.h"
#include "dialogs/Ui_PortNamesDialog.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/editors/PortNameValidator.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>

namespace {

constexpr size_t kNameBytes = 32;

// An id packs direction and port: 21 is direction 1, port 5, because 21 / 16 = 1 and 21 % 16 = 5.
PortDir dirOf(unsigned short pnid) { return PortDir(pnid / 16); }
uint8_t portOf(unsigned short pnid) { return uint8_t(pnid % 16); }

// Conflicts are looked for among MIDI ports 0-3, USB ports 4-7 and virtual
// ports 8-15 of one direction.
int familyOf(uint8_t port) { return port < 4 ? 0 : port < 8 ? 1 : 2; }

} // namespace

// Reads the number initEdit stored on the box. A line edit without that property also yields 0,
// the id of a real box, so eventFilter checks for the property before it calls this.
unsigned short edit2pnid(const QLineEdit& edit)
{
    return static_cast<unsigned short>(edit.property("pnid").toUInt());
}

PortNamesDialog::PortNamesDialog(QWidget* parent, IPipeNameProvider& names, bool editDefaults,
                                 bool connected, unsigned short focusId)
    : QDialog(parent), m_editDefaults(editDefaults), m_connected(connected), m_names(names),
      m_scene(new QGraphicsScene(this)), m_ui(new Ui_PortNamesDialog),
      m_validator(new PortNameValidator(kNameBytes))
{
    m_ui->setupUi(this);
    m_ui->preview->viewport()->setFocusPolicy(Qt::NoFocus);
    // The scene holds a single pixmap that is replaced at each refresh, so an item index would
    // cost upkeep and speed up nothing.
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    m_ui->preview->setScene(m_scene);

    setWindowTitle(editDefaults ? QStringLiteral("Edit Default Port Names...")
                                : QStringLiteral("Edit Preset Port Names..."));
    // Taken before updateColor first changes a palette; read later, it could pick up a conflict or
    // override colour as the normal one.
    m_normalColor = m_ui->boxes[0]->palette().color(QPalette::Base);

    // Fills m_boxes, which all the later steps index without a null check.
    for (unsigned short id = 0; id < 32; ++id)
        initEdit(id, m_ui->boxes[id]);

    if (editDefaults) {
        // The hub keeps no default names for virtual ports.
        m_ui->labelVirtualInput->hide();
        m_ui->labelVirtualOutput->hide();
        for (int row = 0; row < 8; ++row)
            m_ui->virtualLabels[row]->hide();
        for (unsigned short id = 0; id < 32; ++id)
            if (port2type(portOf(id)) == 2)
                m_boxes[id]->hide();
        resize(2 * width() / 3, height());
    }

    // Remembered so that setMode can restore the boxes' own cursor after the pointing hand of copy
    // mode.
    m_boxCursor = m_boxes[0]->cursor();
    for (QLineEdit* box : m_boxes) {
        box->installEventFilter(this);
        box->setValidator(m_validator.get());
    }

    const auto scope =
        editDefaults ? IPipeNameProvider::SRC_DEFAULT : IPipeNameProvider::SRC_PRESET;
    // The provider resolves a name through its scopes and reports in `used` which one supplied it.
    // Text goes into the box just when that is the edited scope itself. An inherited name leaves
    // the box empty, so getPortNames returns "" for it instead of turning it into a name of this
    // scope.
    for (unsigned short id = 0; id < 32; ++id) {
        QLineEdit* box = m_boxes[id];
        IPipeNameProvider::Source used = IPipeNameProvider::SRC_NONE;
        const QString own =
            names.getPortName(&used, dirOf(id), portOf(id),
                              editDefaults ? IPipeNameProvider::SRC_EFFECTIVE_DEFAULT
                                           : IPipeNameProvider::SRC_EFFECTIVE_PRESET);
        // Filling a box starts its textChanged chain; the dialog is not
        // complete yet, so the signals wait until the step below.
        const bool blocked = box->blockSignals(true);
        if (used == scope)
            box->setText(own);
        if (!editDefaults)
            box->setPlaceholderText(names.getPortName(nullptr, dirOf(id), portOf(id),
                                                      IPipeNameProvider::SRC_EFFECTIVE_DEFAULT));
        box->blockSignals(blocked);
        // Stored once for the tooltips. It has to be in place before the first updateDuplicates,
        // which reads it through updateColor.
        box->setProperty("otherName", names.getPortName(
                                          nullptr, dirOf(id), portOf(id),
                                          editDefaults ? IPipeNameProvider::SRC_EFFECTIVE_PRESET
                                                       : IPipeNameProvider::SRC_EFFECTIVE_DEFAULT));
    }

    const unsigned short focus = focusId > 31 ? 0 : focusId;
    m_boxes[focus]->setFocus(Qt::OtherFocusReason);
    m_boxes[focus]->selectAll();

    fitPortPreview(*m_ui->preview, *this);

    // Signals were blocked during filling, so the work of the textChanged chain is done here by
    // hand. setMode comes after updateDuplicates because the status text it writes reports
    // conflicts.
    updateDuplicates();
    updatePreview(focus);
    setMode(MODE_NORMAL);
    installEventFilter(this);
}

PortNamesDialog::~PortNamesDialog()
{
    // The boxes hold the validator; they go before it.
    for (QLineEdit* box : m_boxes)
        box->setValidator(nullptr);
    delete m_ui;
    delete m_scene;
}

// Registers a box under its id and starts its update chain. The status text comes last, as
// hasDuplicates reads flags that updateDuplicates has just set.
void PortNamesDialog::initEdit(unsigned short pnid, QLineEdit* edit)
{
    m_boxes[pnid] = edit;
    edit->setProperty("pnid", unsigned(pnid));
    connect(edit, &QLineEdit::textChanged, this, [this, pnid] {
        updatePreview(pnid);
        updateDuplicates();
        updateStatusText();
    });
}

QLineEdit* PortNamesDialog::pnid2edit(unsigned short pnid) const
{
    return pnid < 32 ? m_boxes[pnid] : nullptr;
}

// The typed text wins; an empty box counts with its placeholder. Conflicts and preview therefore
// work on the name the user sees. The emptiness test precedes trimming, so a box holding just
// spaces gives "" and not the placeholder.
QString PortNamesDialog::getEffectiveText(const QLineEdit& edit)
{
    return (edit.text().isEmpty() ? edit.placeholderText() : edit.text()).trimmed();
}

// The caller supplies two rows of 16 strings, as ids 0 to 31 give directions 0 and 1. Placeholders
// are left out on purpose: they belong to another scope.
void PortNamesDialog::getPortNames(QString (*names)[16]) const
{
    for (unsigned short id = 0; id < 32; ++id)
        names[dirOf(id)][portOf(id)] = m_boxes[id]->text().trimmed();
}

bool PortNamesDialog::hasPlaceholderTextVisible() const
{
    for (const QLineEdit* box : m_boxes)
        if (box->text().isEmpty())
            return true;
    return false;
}

// Looks at the names the provider holds, not at the boxes, so typing in the dialog doesn't change
// the answer.
bool PortNamesDialog::hasOverridden() const
{
    if (!m_editDefaults)
        return false;
    for (unsigned short id = 0; id < 32; ++id) {
        IPipeNameProvider::Source used = IPipeNameProvider::SRC_NONE;
        m_names.getPortName(&used, dirOf(id), portOf(id), IPipeNameProvider::SRC_EFFECTIVE_PRESET);
        if (used == IPipeNameProvider::SRC_PRESET)
            return true;
    }
    return false;
}

bool PortNamesDialog::hasDuplicates() const
{
    for (bool conflict : m_conflicts)
        if (conflict)
            return true;
    return false;
}

// Recomputes all flags from scratch, because one edit can end a conflict with one box and start
// one with another. All 32 boxes are then recoloured, since the partner of a former conflict must
// lose its colour too.
void PortNamesDialog::updateDuplicates()
{
    std::fill(std::begin(m_conflicts), std::end(m_conflicts), false);
    QString texts[32];
    for (unsigned short id = 0; id < 32; ++id)
        texts[id] = getEffectiveText(*m_boxes[id]);
    // Visits each pair once and marks both sides. Equal names on ids 0 and 3 conflict; on 3 and 4
    // they don't, being in different families, nor on 0 and 16, which differ in direction.
    for (unsigned short a = 0; a < 32; ++a)
        for (unsigned short b = a + 1; b < 32; ++b)
            if (dirOf(a) == dirOf(b) && familyOf(portOf(a)) == familyOf(portOf(b))
                && texts[a] == texts[b])
                m_conflicts[a] = m_conflicts[b] = true;
    for (unsigned short id = 0; id < 32; ++id)
        updateColor(id);
}

// Sets tooltip and background of one box from the provider's answer and the conflict flag. It
// relies on m_conflicts being current, which is why updateDuplicates calls it after its pair loop;
// the focus events reuse the flags as they stand.
void PortNamesDialog::updateColor(unsigned short pnid)
{
    if (pnid > 31)
        return;
    QLineEdit* box = m_boxes[pnid];
    IPipeNameProvider::Source used = IPipeNameProvider::SRC_NONE;
    m_names.getPortName(&used, dirOf(pnid), portOf(pnid), IPipeNameProvider::SRC_EFFECTIVE_PRESET);
    const QString other = box->property("otherName").toString();
    bool overridden = false;
    QString tip;
    if (m_editDefaults) {
        if (used == IPipeNameProvider::SRC_PRESET) {
            tip = tr("Name in Preset: %1").arg(other);
            overridden = true;
        }
    } else if (used != IPipeNameProvider::SRC_BUILTIN && !box->text().isEmpty()) {
        tip = tr("Name in Device Defaults: %1").arg(other);
    }
    // Set even when `tip` is empty, which clears a tooltip that no longer applies.
    box->setToolTip(tip);
    QPalette palette = box->palette();
    // An override hides a conflict: a default name that the preset replaces gets the override
    // colour even if its conflict flag is set.
    palette.setColor(QPalette::Base, overridden          ? overriddenColor()
                                     : m_conflicts[pnid] ? conflictColor()
                                                         : m_normalColor);
    box->setPalette(palette);
}

// The direction is dropped here, so ids 5 and 21 both show the icon of port 5, each with its own
// caption.
void PortNamesDialog::updatePreview(unsigned short pnid)
{
    const unsigned short id = pnid > 31 ? 0 : pnid;
    showPortPreview(*m_scene, *m_ui->preview, *this, portOf(id), getEffectiveText(*m_boxes[id]));
}

// Builds the line anew from the mode, the boxes and the conflict flags. Callers change those
// first, then call this.
void PortNamesDialog::updateStatusText()
{
    QStringList sentences;
    if (m_mode == MODE_NORMAL) {
        if (hasPlaceholderTextVisible())
            sentences << tr("Greyed out text shows %1 default names. Hold down Ctrl and click to "
                            "copy the names from %2.")
                             .arg(m_editDefaults ? tr("factory") : tr("device"),
                                  m_editDefaults ? tr("current preset") : tr("device defaults"));
    } else {
        sentences << (m_editDefaults ? tr("Click on text boxes to replace the names with the ones "
                                          "from current preset.")
                                     : tr("Click on text boxes to replace the names with the ones "
                                          "from device defaults."));
    }
    if (m_editDefaults && hasOverridden())
        sentences << tr("Boxes highlighted in purple indicate which names are overridden in the "
                        "current preset.");
    if (hasDuplicates())
        sentences << tr("Names highlighted in red indicate name conflicts.");
    if (m_editDefaults)
        sentences << tr("Default name edits are not stored in undo history.");
    m_ui->lblStatus->setText(sentences.join(QLatin1Char(' ')));
}

// Switches text, cursors and mouse tracking together. m_mode is stored first because
// updateStatusText chooses its sentence by it.
void PortNamesDialog::setMode(Mode mode)
{
    m_mode = mode;
    updateStatusText();
    if (mode == MODE_COPY) {
        setCursor(Qt::PointingHandCursor);
        for (QLineEdit* box : m_boxes)
            box->setCursor(Qt::PointingHandCursor);
        // Mouse moves must reach the filter without a button held.
        setMouseTracking(true);
    } else {
        setCursor(Qt::ArrowCursor);
        for (QLineEdit* box : m_boxes)
            box->setCursor(m_boxCursor);
        setMouseTracking(false);
    }
}

// Copies the other scope's name into the clicked box. When editing defaults, a port the preset
// doesn't name keeps its text. setText emits textChanged if the text differs, so conflicts and
// preview follow without a call here.
void PortNamesDialog::onEditClicked(QLineEdit& edit)
{
    if (m_mode != MODE_COPY)
        return;
    const unsigned short id = edit2pnid(edit);
    if (m_editDefaults) {
        IPipeNameProvider::Source used = IPipeNameProvider::SRC_NONE;
        const QString name =
            m_names.getPortName(&used, dirOf(id), portOf(id), IPipeNameProvider::SRC_PRESET);
        if (used == IPipeNameProvider::SRC_PRESET)
            edit.setText(name);
    } else {
        edit.setText(edit.placeholderText());
    }
    edit.setFocus(Qt::OtherFocusReason);
    // This runs inside the filter, before the box handles the mouse press. That press would place
    // the cursor and drop a selection made now, so selecting waits for the next turn of the event
    // loop.
    QTimer::singleShot(0, &edit, &QLineEdit::selectAll);
}

// Sees events of the dialog and of the boxes before they do. A key that a box ignores can pass
// through here again for the dialog; that does no harm, as each branch compares the current mode
// first. Apart from Escape in copy mode, events go on to the base class.
bool PortNamesDialog::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (box && box->property("pnid").isNull())
        box = nullptr;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Qt reports the modifiers as they are after the event, so pressing Ctrl itself already
        // has the flag set and releasing it has it cleared.
        const bool cmd = key->modifiers() & Qt::ControlModifier;
        if (cmd) {
            if (m_mode == MODE_NORMAL)
                setMode(MODE_COPY);
        } else if (event->type() == QEvent::KeyRelease) {
            if (m_mode == MODE_COPY)
                setMode(MODE_NORMAL);
        } else if (m_mode != MODE_NORMAL) {
            setMode(MODE_NORMAL);
            // Escape only leaves copy mode; the dialog stays open.
            if (key->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
        }
        break;
    }
    // Catches a Ctrl change whose key event went to another window: the next mouse move brings the
    // mode back in line with the keyboard.
    case QEvent::MouseMove: {
        const bool cmd = static_cast<QMouseEvent*>(event)->modifiers() & Qt::ControlModifier;
        if (cmd && m_mode == MODE_NORMAL)
            setMode(MODE_COPY);
        else if (!cmd && m_mode == MODE_COPY)
            setMode(MODE_NORMAL);
        break;
    }
    case QEvent::MouseButtonPress:
        if (box)
            onEditClicked(*box);
        break;
    case QEvent::FocusIn:
        if (box) {
            updateColor(edit2pnid(*box));
            updatePreview(edit2pnid(*box));
        }
        break;
    case QEvent::FocusOut:
        if (box)
            updateColor(edit2pnid(*box));
        break;
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}

void PortNamesDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QCoreApplication::processEvents();
    // Qt limits a resize to the minimum size, so asking for height 0 gives the smallest height the
    // dialog allows. Pending events run first, so that layout work queued by showing is done by
    // then.
    resize(width(), 0);
}
