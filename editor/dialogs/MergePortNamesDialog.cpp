/*
 * Builds one table row per listed port name and keeps its two buttons, merged edit, conflict
 * colour and preview in step. The constructor cleans both name sets, adds the rows with preset
 * places before default places, then links them for arrow-key movement. After that the row index
 * is the shared key: signal handlers, the event filter and the links between default and preset
 * rows use it, so rows must not be reordered or removed. Toggling a button and typing take the
 * same path: first the linked placeholder, then the conflicts and status, then the preview.
 */
#include "dialogs/MergePortNamesDialog.h"

#include "dialogs/PortPreview.h"
#include "dialogs/Ui_MergePortNamesDialog.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/editors/PortNameValidator.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpacerItem>

#include <algorithm>

namespace {

constexpr size_t kNameBytes = 32;

// An id is direction x 16 + port, from 0 to 31: id 21 is direction 1, port 5.
int dirOf(unsigned short id) { return id / 16; }
int portOf(unsigned short id) { return id % 16; }

QString builtinName(int dir, int port)
{
    return BasePipeNameProvider().getPortName(nullptr, PortDir(dir), uint8_t(port),
                                              IPipeNameProvider::SRC_BUILTIN);
}

// Returns null when the property was not set, which is how the edges of the table end arrow-key
// movement.
QWidget* neighbour(QObject* watched, const char* property)
{
    return qobject_cast<QWidget*>(watched->property(property).value<QObject*>());
}

// Stored as QObject* because neighbour reads the property back as exactly that type.
void setNeighbour(QWidget* widget, const char* property, QWidget* target)
{
    widget->setProperty(property, QVariant::fromValue<QObject*>(target));
}

} // namespace

// Gives the name that applies when the place itself is empty; it does not look at the place's own
// name. A preset place first tries the default of the same set, while a default place goes
// straight to the built-in name.
QString MergePortNamesDialog::fallbackName(const QString (*set)[2][16], int location, int dir,
                                           int port)
{
    if (location == PNL_PRESET && !set[PNL_DEFAULT][dir][port].isEmpty())
        return set[PNL_DEFAULT][dir][port];
    return builtinName(dir, port);
}

// The name that takes effect for an edit: an empty one counts as its placeholder. Conflict checks
// therefore depend on up-to-date placeholders.
QString MergePortNamesDialog::shownName(const QLineEdit& edit)
{
    return (edit.text().isEmpty() ? edit.placeholderText() : edit.text()).trimmed();
}

MergePortNamesDialog::MergePortNamesDialog(QWidget* parent, unsigned long long* mask,
                                           Preference presetPref, Preference defaultPref,
                                           const QString (*current)[2][16],
                                           const QString (*incoming)[2][16], int show,
                                           bool onlyDiffering, bool savesDefaultsInUndo,
                                           bool skipVirtual)
    : QDialog(parent), m_ui(new Ui_MergePortNamesDialog), m_scene(new QGraphicsScene(this)),
      m_validator(new PortNameValidator(kNameBytes)), m_onlyDiffering(onlyDiffering),
      m_savesDefaultsInUndo(savesDefaultsInUndo), m_skipVirtual(skipVirtual)
{
    // -1 marks a port whose default row has no preset row to keep informed.
    std::fill(std::begin(m_defaultLinks), std::end(m_defaultLinks), -1);
    // The same rules as typing: upper case, no tabs or line breaks, 32 bytes.
    for (int l = 0; l < 2; ++l)
        for (int d = 0; d < 2; ++d)
            for (int p = 0; p < 16; ++p) {
                m_current[l][d][p] = current[l][d][p];
                m_validator->fixup(m_current[l][d][p]);
                m_incoming[l][d][p] = incoming[l][d][p];
                m_validator->fixup(m_incoming[l][d][p]);
            }
    m_ui->setupUi(this);
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    m_ui->preview->setScene(m_scene);
    m_ui->preview->viewport()->setFocusPolicy(Qt::NoFocus);
    // Taken before any row is coloured, since this edit becomes the first row's and may turn red
    // later. updateItems uses the colour to undo the highlight.
    m_normalColor = m_ui->edtPlaceholderMerged->palette().color(QPalette::Base);
    m_lastInChain = m_ui->edtPlaceholderMerged;

    const Preference preferences[2] = {presetPref, defaultPref};
    for (int l = 0; l < 2; ++l) {
        // Bit 0 stands for preset names and bit 1 for defaults: 3 lists both, 2 only the defaults.
        if (!(show & (1 << l)))
            continue;
        for (int d = 0; d < 2; ++d)
            for (int p = 0; p < 16; ++p) {
                if (skipVirtual && port2type(uint8_t(p)) == 2)
                    continue;
                const QString& c = m_current[l][d][p];
                const QString& i = m_incoming[l][d][p];
                // Equal names alone are not enough to hide a place. Two empty preset names are
                // still listed when the defaults behind them differ, because the effective names
                // then differ too.
                if (onlyDiffering && c == i
                    && fallbackName(m_current, l, d, p) == fallbackName(m_incoming, l, d, p))
                    continue;
                // With a mask, the place's bit decides alone: default location, direction 0, port
                // 3 is bit 1 x 32 + 0 x 16 + 3 = 35, and a set bit deselects the current name.
                // Without one, the incoming name wins only if the preference allows it, the names
                // differ and the current one is empty.
                const bool keepCurrent =
                    mask ? !(*mask >> (l * 32 + d * 16 + p) & 1u)
                         : preferences[l] == PREFER_CURRENT || c == i || !c.isEmpty();
                addItem(PortNameLocation(l), keepCurrent, static_cast<unsigned short>(d * 16 + p),
                        c, i, fallbackName(m_current, l, d, p));
            }
    }
    if (!m_rows.empty())
        m_rows.front().merged->setFocus(Qt::OtherFocusReason);
    fitPortPreview(*m_ui->preview, *this);
    // Needs the complete row list, as each row stores pointers to the rows above and below. With
    // no rows, this and the two calls after it find nothing to link, colour or preview.
    initItemLinks();
    updateItems();
    updatePreview(0);
    // The dialog also filters its own events, so Ctrl and mouse movement are noticed when they
    // arrive at the dialog itself and not at a row widget.
    installEventFilter(this);
}

MergePortNamesDialog::~MergePortNamesDialog()
{
    // The edits hold the validator; they go before it.
    for (const Row& row : m_rows)
        row.merged->setValidator(nullptr);
    delete m_ui;
}

// Appends one row and returns 0, or -1 without adding anything for an id above 31. The first row
// takes over the form's placeholder widgets and later ones create their own. The row's signals are
// connected last, so the initial checks and texts run no handler.
int MergePortNamesDialog::addItem(PortNameLocation location, bool currentChecked, unsigned short id,
                                  const QString& current, const QString& incoming,
                                  const QString& placeholder)
{
    if (id > 31)
        return -1;
    const int d = dirOf(id);
    const int p = portOf(id);
    const int number = int(m_rows.size());
    Row row{location,
            id,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            !current.isEmpty(),
            !incoming.isEmpty(),
            false};
    if (m_rows.empty()) {
        row.locationLabel = m_ui->lblPlaceholderMemLoc;
        row.portLabel = m_ui->lblPlaceholderPort;
        row.current = m_ui->btnPlaceholderCurrent;
        row.incoming = m_ui->btnPlaceholderIncoming;
        row.merged = m_ui->edtPlaceholderMerged;
    } else {
        QWidget* content = m_ui->scrollAreaWidgetContents;
        row.locationLabel = new QLabel(content);
        row.portLabel = new QLabel(content);
        row.current = new QPushButton(content);
        row.current->setCheckable(true);
        row.incoming = new QPushButton(content);
        row.incoming->setCheckable(true);
        row.merged = new QLineEdit(content);
        const int gridRow = number + 1;
        QWidget* widgets[] = {row.locationLabel, row.portLabel, row.current, row.incoming,
                              row.merged};
        for (int column = 0; column < 5; ++column)
            m_ui->gridMain->addWidget(widgets[column], gridRow, column);
        // Moves the one spacer below the new row so that it stays at the bottom of the grid.
        // removeItem only detaches it, which is why it can be added again.
        m_ui->gridMain->removeItem(m_ui->verticalSpacer);
        m_ui->gridMain->addItem(m_ui->verticalSpacer, gridRow + 1, 0);
        // Continues the Tab chain from the previous row's merged edit through this row's three
        // widgets.
        QWidget::setTabOrder(m_lastInChain, row.current);
        QWidget::setTabOrder(row.current, row.incoming);
        QWidget::setTabOrder(row.incoming, row.merged);
        m_lastInChain = row.merged;
    }

    row.merged->setValidator(m_validator.get());
    row.merged->setPlaceholderText(placeholder);
    row.current->setChecked(currentChecked);
    row.incoming->setChecked(!currentChecked);

    // Each button falls back within its own side's names, so two empty preset names can show
    // different texts after the "*".
    const QString currentFallback = fallbackName(m_current, location, d, p);
    const QString incomingFallback = fallbackName(m_incoming, location, d, p);
    if (current.isEmpty() || incoming.isEmpty())
        m_fallbackShown = true;
    row.current->setText(current.isEmpty() ? tr("* %1").arg(currentFallback) : current);
    row.incoming->setText(incoming.isEmpty() ? tr("* %1").arg(incomingFallback) : incoming);

    row.locationLabel->setText(location == PNL_PRESET ? tr("Preset") : tr("Default"));
    // The port kind is put between the first two words of the built-in name. value() yields an
    // empty string if a word is missing.
    const QStringList words = builtinName(d, p).split(QLatin1Char(' '));
    static const char* const kinds[] = {"MIDI", "USB", "VIRTUAL"};
    row.portLabel->setText(
        QStringLiteral("%1 %2 %3")
            .arg(words.value(0), QLatin1String(kinds[port2type(uint8_t(p))]), words.value(1)));

    // "value" is the stored name, possibly empty, and "effectiveValue" the name that takes effect.
    // The button text cannot serve for either, since it may carry the "* " prefix.
    row.current->setProperty("value", current);
    row.current->setProperty("effectiveValue", current.isEmpty() ? currentFallback : current);
    row.incoming->setProperty("value", incoming);
    row.incoming->setProperty("effectiveValue", incoming.isEmpty() ? incomingFallback : incoming);
    {
        const QSignalBlocker blocker(row.merged);
        row.merged->setText(currentChecked ? current : incoming);
    }

    // Searching by id alone finds the preset row, because preset rows are added first and this row
    // is not in the list yet. The preset edit then shows this default as its placeholder, so the
    // merged text must already be set here.
    if (location == PNL_DEFAULT) {
        const auto preset = std::find_if(m_rows.begin(), m_rows.end(),
                                         [id](const Row& other) { return other.id == id; });
        if (preset != m_rows.end()) {
            m_defaultLinks[id] = int(preset - m_rows.begin());
            preset->merged->setPlaceholderText(shownName(*row.merged));
        }
    }

    for (QWidget* widget : {static_cast<QWidget*>(row.current), static_cast<QWidget*>(row.incoming),
                            static_cast<QWidget*>(row.merged)}) {
        // The FocusIn case of eventFilter reads this index to choose the row to preview.
        widget->setProperty("tv_item_id", number);
        widget->installEventFilter(this);
    }
    m_rows.push_back(row);

    // The handlers capture the index and widget pointers, not the Row, because push_back may move
    // the rows in memory.
    QPushButton* currentButton = row.current;
    QPushButton* incomingButton = row.incoming;
    // Clicking the checked button would uncheck it, so it checks itself again. That second signal
    // runs onNameToggled, which writes the button's name into the edit once more; a Ctrl-click on
    // the active button therefore works as well.
    connect(currentButton, &QPushButton::toggled, this, [this, number, currentButton](bool on) {
        if (on)
            onNameToggled(number, BUTTON_CURRENT);
        else
            currentButton->setChecked(true);
    });
    connect(incomingButton, &QPushButton::toggled, this, [this, number, incomingButton](bool on) {
        if (on)
            onNameToggled(number, BUTTON_INCOMING);
        else
            incomingButton->setChecked(true);
    });
    connect(row.merged, &QLineEdit::textChanged, this,
            [this, number](const QString& text) { onNameEdited(number, text); });
    return 0;
}

// Right from a merged edit leads to the next row's current button, and Left from there leads back,
// so the table reads like text. The outermost widgets of the first and last rows get no link in
// the missing direction.
void MergePortNamesDialog::initItemLinks()
{
    const int n = int(m_rows.size());
    for (int r = 0; r < n; ++r) {
        const Row& row = m_rows[size_t(r)];
        setNeighbour(row.current, "tv_right", row.incoming);
        setNeighbour(row.incoming, "tv_right", row.merged);
        setNeighbour(row.merged, "tv_left", row.incoming);
        setNeighbour(row.incoming, "tv_left", row.current);
        if (r > 0) {
            const Row& above = m_rows[size_t(r - 1)];
            setNeighbour(row.current, "tv_up", above.current);
            setNeighbour(row.incoming, "tv_up", above.incoming);
            setNeighbour(row.merged, "tv_up", above.merged);
            setNeighbour(row.current, "tv_left", above.merged);
        }
        if (r < n - 1) {
            const Row& below = m_rows[size_t(r + 1)];
            setNeighbour(row.current, "tv_down", below.current);
            setNeighbour(row.incoming, "tv_down", below.incoming);
            setNeighbour(row.merged, "tv_down", below.merged);
            setNeighbour(row.merged, "tv_right", below.current);
        }
    }
}

// Recomputes the conflicts, colours and status text from the widgets. Callers update the linked
// placeholder first, since an empty preset edit is compared by its placeholder.
void MergePortNamesDialog::updateItems()
{
    // A typed name that matches neither button leaves both unchecked; the second test counts it as
    // a change too.
    m_defaultsChanging = std::any_of(m_rows.begin(), m_rows.end(), [](const Row& row) {
        return row.location == PNL_DEFAULT
               && (row.incoming->isChecked() || !row.current->isChecked());
    });
    bool anyConflict = false;
    for (Row& row : m_rows)
        row.conflict = false;
    // Compares each pair once, at most 2016 pairs for 64 rows. Names clash only within the same
    // location, direction and port kind, so a USB and a MIDI port may share a name. The flags were
    // cleared above because a pair can only set them.
    for (size_t a = 0; a < m_rows.size(); ++a)
        for (size_t b = a + 1; b < m_rows.size(); ++b) {
            Row& first = m_rows[a];
            Row& second = m_rows[b];
            if (first.location == second.location && dirOf(first.id) == dirOf(second.id)
                && port2type(uint8_t(portOf(first.id))) == port2type(uint8_t(portOf(second.id)))
                && shownName(*first.merged) == shownName(*second.merged))
                first.conflict = second.conflict = anyConflict = true;
        }
    for (const Row& row : m_rows) {
        QPalette palette = row.merged->palette();
        palette.setBrush(QPalette::Base, row.conflict ? conflictColor() : m_normalColor);
        row.merged->setPalette(palette);
    }

    QString status = tr("Enter the desired names into the text edit boxes.");
    if (m_onlyDiffering)
        status += tr(" Only differing port names are listed.");
    if (m_fallbackShown)
        status += tr(" Buttons with * mark indicate that the name doesn't override the device or "
                     "factory default, and that they show the effective name. Click with the "
                     "mouse and Ctrl held down to copy the text into the merged box.");
    if (anyConflict)
        status += tr(" Names highlighted in red indicate name conflicts.");
    if (!m_savesDefaultsInUndo && m_defaultsChanging)
        status += tr(" Changes to device default port names are not stored in the undo history.");
    // This runs on each edit, so the label is touched only when its text really changes.
    if (m_ui->lblStatus->text() != status)
        m_ui->lblStatus->setText(status);
}

// A row outside the list is ignored, which covers the constructor's call with row 0 on an empty
// table.
void MergePortNamesDialog::updatePreview(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const Row& item = m_rows[size_t(row)];
    const uint8_t port = item.id > 31 ? 0 : uint8_t(portOf(item.id));
    showPortPreview(*m_scene, *m_ui->preview, *this, port, shownName(*item.merged));
}

// Passes a default row's effective name on to the preset row of the same id, which inherits it
// while its own edit is empty. Changing a placeholder emits no textChanged, so this does not come
// back through onNameEdited.
void MergePortNamesDialog::updateLinkedPlaceholder(int row)
{
    const Row& item = m_rows[size_t(row)];
    if (item.location != PNL_DEFAULT)
        return;
    const int link = m_defaultLinks[item.id];
    if (link >= 0 && link < int(m_rows.size()))
        m_rows[size_t(link)].merged->setPlaceholderText(shownName(*item.merged));
}

void MergePortNamesDialog::onNameToggled(int row, ButtonId button)
{
    Row& item = m_rows[size_t(row)];
    QPushButton* clicked = button == BUTTON_CURRENT ? item.current : item.incoming;
    QPushButton* other = button == BUTTON_CURRENT ? item.incoming : item.current;
    {
        // Without the blocker, the other button's handler would see itself unchecked and check
        // itself again.
        const QSignalBlocker blocker(other);
        other->setChecked(false);
    }
    {
        // A plain click copies the stored name, which may be empty so that the place overrides
        // nothing; with Ctrl held, the effective name is copied as real text. The blocker keeps
        // onNameEdited from running, which would uncheck the button when the copied effective name
        // differs from its stored one.
        const bool cmd = QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
        const QSignalBlocker blocker(item.merged);
        item.merged->setText(clicked->property(cmd ? "effectiveValue" : "value").toString());
    }
    updateLinkedPlaceholder(row);
    updateItems();
    updatePreview(row);
}

// Checks the button whose stored name equals the text. If both are equal, the current one wins; if
// neither is, both end up unchecked.
void MergePortNamesDialog::onNameEdited(int row, const QString& text)
{
    Row& item = m_rows[size_t(row)];
    const bool isCurrent = text == item.current->property("value").toString();
    const bool isIncoming = !isCurrent && text == item.incoming->property("value").toString();
    {
        // Unblocked, a button being unchecked here would check itself again and overwrite what the
        // user is typing.
        const QSignalBlocker currentBlocker(item.current);
        const QSignalBlocker incomingBlocker(item.incoming);
        item.current->setChecked(isCurrent);
        item.incoming->setChecked(isIncoming);
    }
    updateLinkedPlaceholder(row);
    updateItems();
    updatePreview(row);
}

void MergePortNamesDialog::getResults(QString (*results)[2][16]) const
{
    for (const Row& row : m_rows)
        results[row.location][dirOf(row.id)][portOf(row.id)] = row.merged->text();
}

// Uses the bit layout the constructor reads, so the result can serve as a later mask: default
// location with id 5 is bit 37. Typed names set the bit as well. The 64-bit constant is needed
// because bits go up to 63.
unsigned long long MergePortNamesDialog::getPreferences() const
{
    unsigned long long mask = 0;
    for (const Row& row : m_rows)
        if (!row.current->isChecked())
            mask |= 1ull << (row.location * 32 + row.id);
    return mask;
}

// Watches the dialog and the row widgets. Only a key press that moved the focus is consumed;
// everything else goes on to QDialog and the widget.
bool MergePortNamesDialog::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The hand cursor signals that a click would copy the effective name. Mouse tracking
        // delivers moves without a pressed button, so the MouseMove case can restore the arrow if
        // Ctrl was released unnoticed.
        if (key->modifiers() & Qt::ControlModifier) {
            setCursor(Qt::PointingHandCursor);
            setMouseTracking(true);
        } else {
            setMouseTracking(false);
            setCursor(Qt::ArrowCursor);
        }
        if (event->type() != QEvent::KeyPress)
            break;
        const char* property = nullptr;
        switch (key->key()) {
        case Qt::Key_Left: property = "tv_left"; break;
        case Qt::Key_Up: property = "tv_up"; break;
        case Qt::Key_Right: property = "tv_right"; break;
        case Qt::Key_Down: property = "tv_down"; break;
        default: break;
        }
        if (!property)
            break;
        // Inside an edit, Left and Right move the text cursor until its ends.
        if (const auto* edit = qobject_cast<QLineEdit*>(watched)) {
            // In an empty edit the cursor is at both ends at once, so Left and Right leave it
            // immediately.
            if (key->key() == Qt::Key_Left && edit->cursorPosition() != 0)
                break;
            if (key->key() == Qt::Key_Right && edit->cursorPosition() != edit->text().size())
                break;
        }
        if (QWidget* target = neighbour(watched, property)) {
            target->setFocus(Qt::TabFocusReason);
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (static_cast<QMouseEvent*>(event)->modifiers() & Qt::ControlModifier) {
            setCursor(Qt::PointingHandCursor);
        } else {
            setCursor(Qt::ArrowCursor);
            setMouseTracking(false);
        }
        break;
    case QEvent::FocusIn: {
        bool ok = false;
        // The dialog itself has no such property; ok is then false and keeps the resulting 0 from
        // being taken for the first row.
        const int row = watched->property("tv_item_id").toInt(&ok);
        if (ok)
            updatePreview(row);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->parentWidget() == m_ui->scrollAreaWidgetContents)
            m_ui->scrollArea->ensureWidgetVisible(widget, 50, 50);
        break;
    }
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}
