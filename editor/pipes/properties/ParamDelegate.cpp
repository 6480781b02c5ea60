/*
 * Paints the cells of the parameter table, makes their editors and turns mouse and key events into
 * calls on the PipeModel. The type held in a cell's variant decides how it is drawn, which editor
 * it gets and how that editor is read back. createEditor stores the opening value and pipe on the
 * widget as dynamic properties, and the later steps rely on them. While an editor is open its
 * changes can go to the model as previews; closing it either commits with the normal edit role or
 * writes the opening value back. Buttons work through a pressed index kept in the model, which
 * ties a release to the cell where the press began.
 */
#include "pipes/properties/ParamDelegate.h"

#include "document/PipelineModel.h"
#include "pipes/ModelPipe.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"
#include "pipes/editors/CCPickerSpinBox.h"
#include "pipes/editors/EnumSpinBox.h"
#include "pipes/editors/NoteSpinBox.h"
#include "pipes/editors/RangeValueValidator.h"
#include "pipes/properties/PipeModel.h"

#include "pipe_library/midi_pipe.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

const int kValueColumn = 1;
const int kMapColumn = 2;

// Compares exact type ids, so a variant that could merely be converted to T does not match. The
// type chains below depend on this to pick one branch.
template <typename T> bool holds(const QVariant& value)
{
    return value.userType() == qMetaTypeId<T>();
}

using CCPickerSpinBox = CCPickerSpinBoxBase<QSpinBox>;

// Gives null when the model is of another class, so callers have to test the result. The const is
// cast away because choosing and mapping change the model.
PipeModel* pipeModelOf(const QAbstractItemModel* model)
{
    return qobject_cast<PipeModel*>(const_cast<QAbstractItemModel*>(model));
}

bool isButtonOrCheck(const QVariant& display)
{
    return holds<ButtonValue>(display) || holds<BoolValue>(display);
}

// Mappings are child rows of the parameter they belong to; a row without a parent is the parameter
// itself.
bool isMappingRow(const QModelIndex& index) { return index.parent().isValid(); }

bool isPickerCell(const QModelIndex& index) { return index.data(PipeModel::ChooserRole).toBool(); }

// Removes a dynamic property.
void clearProperty(QWidget* editor, const char* name) { editor->setProperty(name, QVariant()); }

QString pickerText() { return ParamDelegate::tr("Select..."); }

// The brush is set for all colour groups, so the text is grey whichever group the style picks.
void greyButtonText(QStyleOptionToolButton& option)
{
    option.palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(Qt::gray));
}

} // namespace

ParamDelegate::ParamDelegate(QAbstractItemView* view) : QStyledItemDelegate(view)
{
    // Key presses arrive at the view and mouse events at its viewport, so both are watched;
    // eventFilter tells them apart. Without mouse tracking, moves would be reported only while a
    // button is held, and the hover drawing would not follow the cursor.
    if (view) {
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this);
        view->setAttribute(Qt::WA_MouseTracking);
        view->viewport()->setMouseTracking(true);
    }
    const QFontMetricsF metrics(QApplication::font());
    // One width serves both buttons of the mapping column, so they keep their places whichever
    // caption they carry.
    const double widest = std::max({metrics.horizontalAdvance(QStringLiteral("...")),
                                    metrics.horizontalAdvance(QStringLiteral("M")),
                                    metrics.horizontalAdvance(QStringLiteral("U"))});
    const int margin = view ? view->style()->pixelMetric(QStyle::PM_ButtonMargin) : 0;
    m_buttonWidth = widest + margin;
    m_buttonStep = 1.0;
    connect(this, &QAbstractItemDelegate::closeEditor, this, &ParamDelegate::onEditorClosed);
}

// Shares its name with the Qt override further down but only stores the context. The document and
// the name provider may be null: live-only buttons then count as disconnected, and ports get the
// default names.
void ParamDelegate::setModelData(uint8_t pipeId, PipelineModel* document, ILiveDeviceInfo* info,
                                 const IPipeNameProvider* names)
{
    m_pipeId = pipeId;
    m_document = document;
    m_liveInfo = info;
    m_nameProvider = names;
}

QAbstractItemView* ParamDelegate::view() const
{
    return qobject_cast<QAbstractItemView*>(parent());
}

// Without a view the result is a point left of and above the viewport's origin, so the hover tests
// find no cell under it.
QPoint ParamDelegate::cursorInViewport() const
{
    QAbstractItemView* v = view();
    return v ? v->viewport()->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
}

// ---------------------------------------------------------------------------
// Map-column geometry

void ParamDelegate::getButtonRects(const QRect& cell, QRect rects[2]) const
{
    // Right edges are inclusive. With a cell starting at 100, a width of 20 and a step of 1, the
    // first button spans 100 to 120 and the second 121 to 141. Painting, hover and click tests all
    // use these rectangles, which keeps them in agreement.
    rects[0] = cell;
    rects[0].setRight(int(cell.left() + m_buttonWidth));
    rects[1] = cell;
    rects[1].setLeft(int(rects[0].right() + m_buttonStep));
    rects[1].setRight(int(rects[1].left() + m_buttonWidth));
}

// Answers 0 for the left button, 1 for the right one and -1 for the rest of the cell.
int ParamDelegate::getMapButtonUnderPos(const QRect& cell, const QWidget*, const QPoint& pos) const
{
    QRect rects[2];
    getButtonRects(cell, rects);
    if (rects[0].contains(pos))
        return 0;
    if (rects[1].contains(pos))
        return 1;
    return -1;
}

// The button is as wide as its caption needs but no wider than the cell. Painting and click
// handling both call this, so the area that reacts is the area drawn.
QRect ParamDelegate::pickerButtonRect(const QStyleOptionViewItem& option)
{
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const int w = option.fontMetrics.horizontalAdvance(pickerText())
                  + style->pixelMetric(QStyle::PM_ButtonMargin) + 4;
    QRect rect = option.rect;
    rect.setWidth(std::min(option.rect.width(), w));
    return rect;
}

// ---------------------------------------------------------------------------
// Painting

void ParamDelegate::paintValueButton(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index, const QString& text,
                                     QRect rect) const
{
    QStyleOptionToolButton button;
    button.subControls = QStyle::SC_ToolButton;
    button.activeSubControls = QStyle::SC_ToolButton;
    button.arrowType = Qt::NoArrow;
    button.toolButtonStyle = Qt::ToolButtonTextOnly;
    button.text = text;
    button.palette = option.palette;
    button.fontMetrics = option.fontMetrics;
    button.state = QStyle::State_None;
    // A true CheckStateRole draws the button as held down, but just while the cursor is over it;
    // moving off shows it released.
    if (index != m_updatingIndex && rect.contains(cursorInViewport())) {
        button.state |= QStyle::State_MouseOver;
        button.state |=
            index.data(Qt::CheckStateRole).toBool() ? QStyle::State_Sunken : QStyle::State_Raised;
    }
    bool enabled = index.flags() & Qt::ItemIsEnabled;
    // A live-only button needs a connected device as well as an enabled cell, and a missing
    // document counts as no connection.
    if (enabled && index.data(PipeModel::LiveOnlyRole).toBool())
        enabled = m_document && m_document->isConnected();
    if (enabled)
        button.state |= QStyle::State_Enabled;
    // The drawn button is one pixel smaller on each side, which leaves a gap between neighbours,
    // while the hover test above uses the full rectangle.
    button.rect = rect.adjusted(1, 1, -1, -1);
    if (!enabled)
        greyButtonText(button);
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &button, painter);
}

void ParamDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const
{
    // A picker cell sits in the mapping column but is painted like a value button, so it has to be
    // singled out before the column is tested.
    const bool picker = index.column() == kMapColumn && isPickerCell(index);
    if (index.column() == 0 || (index.column() == kMapColumn && !picker)) {
        // A mapping cell that cannot be edited gets the default painting and therefore shows no
        // buttons.
        if (index.column() == kMapColumn && (index.flags() & Qt::ItemIsEditable))
            paintMappingColumn(painter, option, index);
        else
            QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QVariant display = index.data(Qt::DisplayRole);
    if (holds<ButtonValue>(display)) {
        if (picker)
            paintValueButton(painter, option, index, pickerText(), pickerButtonRect(option));
        else
            paintValueButton(painter, option, index,
                             QString::fromUtf8(display.value<ButtonValue>().caption), option.rect);
        return;
    }
    if (holds<BoolValue>(display)) {
        painter->save();
        QStyleOptionButton check;
        check.rect = option.rect;
        check.palette = option.palette;
        check.state = display.value<BoolValue>().value ? QStyle::State_On : QStyle::State_Off;
        if (option.rect.contains(cursorInViewport())) {
            check.state |= QStyle::State_MouseOver;
            check.state |= index.data(Qt::CheckStateRole).toBool() ? QStyle::State_Sunken
                                                                   : QStyle::State_Raised;
        }
        if (index.flags() & Qt::ItemIsEnabled)
            check.state |= QStyle::State_Enabled;
        QApplication::style()->drawControl(QStyle::CE_CheckBox, &check, painter);
        painter->restore();
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

void ParamDelegate::paintMappingColumn(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    QRect rects[2];
    getButtonRects(option.rect, rects);
    const bool mappingRow = isMappingRow(index);
    // A non-empty text marks a parameter that does not apply at present. Its own row then shows no
    // buttons, and its mapping rows keep one.
    const bool inactive = !index.data(PipeModel::InactiveTextRole).toString().isEmpty();
    const int op = index.data(PipeModel::MappingOpRole).toInt();
    const QPoint cursor = cursorInViewport();
    for (int b = 0; b < 2; ++b) {
        QStyleOptionToolButton button;
        button.subControls = QStyle::SC_ToolButton;
        button.activeSubControls = QStyle::SC_ToolButton;
        button.arrowType = Qt::NoArrow;
        button.toolButtonStyle = Qt::ToolButtonTextOnly;
        button.palette = option.palette;
        button.fontMetrics = option.fontMetrics;
        button.state = QStyle::State_None;
        button.rect = rects[b];
        if (inactive) {
            // An inactive parameter's mappings can still be removed.
            if (b == 1 || !mappingRow)
                continue;
            button.text = QStringLiteral("U");
        } else if (b == 0) {
            // The captions must match what releaseOnMappingColumn does: M starts learning and +
            // adds a mapping on a parameter row, while U removes and ... edits on a mapping row.
            button.text = mappingRow ? QStringLiteral("U") : QStringLiteral("M");
            // The button of the operation in progress stays highlighted wherever the cursor is, so
            // the user can see which row is being mapped.
            if (!mappingRow && op == MAPPING_OP_LEARN)
                button.state |= QStyle::State_MouseOver;
        } else {
            button.text = mappingRow ? QStringLiteral("...") : QStringLiteral("+");
            if (op == MAPPING_OP_ADD || op == MAPPING_OP_EDIT)
                button.state |= QStyle::State_MouseOver;
        }
        if (rects[b].contains(cursor)) {
            button.state |= QStyle::State_MouseOver;
            button.state |= index.data(Qt::CheckStateRole).toBool() ? QStyle::State_Sunken
                                                                    : QStyle::State_Raised;
        }
        bool enabled = index.flags() & Qt::ItemIsEnabled;
        // This role holds back learning alone; the + button beside it stays usable. The click
        // handler tests the same role before it starts to learn.
        if (b == 0 && !mappingRow && !index.data(PipeModel::MappingEnabledRole).toBool())
            enabled = false;
        if (enabled)
            button.state |= QStyle::State_Enabled;
        button.rect = rects[b].adjusted(1, 1, -1, -1);
        if (!enabled)
            greyButtonText(button);
        QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &button, painter);
    }
}

// ---------------------------------------------------------------------------
// Editors

QWidget* ParamDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                     const QModelIndex& index) const
{
    // A null editor means the cell cannot be edited, which holds for parameters that do not apply
    // and for those without an edit value.
    if (!index.data(PipeModel::InactiveTextRole).toString().isEmpty())
        return nullptr;
    const QVariant value = index.data(Qt::EditRole);
    if (!value.isValid())
        return nullptr;
    const uint flags = index.data(PipeModel::ParamFlagsRole).toUInt();
    // With live preview each change in the editor goes to the model at once; with the flag set,
    // the value is sent when the edit is finished.
    const bool livePreview = !(flags & PARAM_FLAG_NO_LIVE_PREVIEW);
    const ParamDelegate* self = this;
    QWidget* editor = nullptr;

    if (holds<IntegerValue>(value)) {
        const IntegerValue v = value.value<IntegerValue>();
        const EnumDefinitionPtr definition =
            index.data(PipeModel::CatalogEnumRole).value<EnumDefinitionPtr>();
        QSpinBox* spin = nullptr;
        // The CC picker takes precedence over a catalog definition, so a CC number that also has a
        // definition still gets the picker button.
        if (index.data(PipeModel::CCNumberRole).toBool())
            spin = new CCPickerSpinBox(parent);
        else if (definition)
            spin = new EnumSpinBox(definition, parent);
        else
            spin = new QSpinBox(parent);
        // Kept on the widget, even when null, so that setEditorData can notice that the parameter
        // has since moved to another definition.
        spin->setProperty("enumDefinition", QVariant::fromValue(definition));
        spin->setFrame(false);
        // The limits may come in descending order: 127 and 0 give the range 0 to 127. The value
        // must be set after the range, or the spin box would cut it to its default limits.
        spin->setRange(std::min(v.min, v.max), std::max(v.min, v.max));
        spin->setValue(v.value);
        // Connected after the value is set, so opening the editor sends no preview. The spin box
        // is also the context object, which ends the connection when it is destroyed.
        if (livePreview)
            connect(spin, qOverload<int>(&QSpinBox::valueChanged), spin,
                    [self, spin] { self->previewEditorData(spin); });
        if (index.data(PipeModel::CCNumberRole).toBool())
            connectCCPicker(spin, index);
        editor = spin;
    } else if (holds<RealValue>(value)) {
        const RealValue v = value.value<RealValue>();
        auto* spin = new QDoubleSpinBox(parent);
        spin->setFrame(false);
        spin->setDecimals(v.decimals);
        spin->setRange(std::min(v.min, v.max), std::max(v.min, v.max));
        spin->setValue(v.value);
        spin->setSingleStep(v.step);
        if (livePreview)
            connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), spin,
                    [self, spin] { self->previewEditorData(spin); });
        editor = spin;
    } else if (holds<PortValue>(value)) {
        auto* combo = new QComboBox(parent);
        combo->setFrame(false);
        fillPortEditor(combo);
        editor = combo;
    } else if (holds<NoteValue>(value)) {
        auto* spin = new NoteSpinBox(parent, value.value<NoteValue>());
        spin->setFrame(false);
        spin->setValue(value.value<NoteValue>());
        if (livePreview)
            connect(spin, &NoteSpinBox::valueChanged, spin,
                    [self, spin] { self->previewEditorData(spin); });
        editor = spin;
    } else if (holds<OptionalNoteValue>(value)) {
        auto* spin = new OptionalNoteSpinBox(parent, value.value<OptionalNoteValue>());
        spin->setFrame(false);
        spin->setValue(value.value<OptionalNoteValue>());
        if (livePreview)
            connect(spin, &OptionalNoteSpinBox::valueChanged, spin,
                    [self, spin] { self->previewEditorData(spin); });
        editor = spin;
    } else if (holds<RangeValue>(value)) {
        const RangeValue v = value.value<RangeValue>();
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        // The validator is made without a parent, so it is freed when the line edit reports its
        // destruction.
        auto* validator = new RangeValueValidator(v);
        connect(line, &QObject::destroyed, [validator] { delete validator; });
        line->setValidator(validator);
        line->setText(toString(v.ranges, v.notes));
        connectRangeFeedback(line);
        editor = line;
    } else if (holds<ComboValue>(value)) {
        const ComboValue v = value.value<ComboValue>();
        auto* combo = new QComboBox(parent);
        combo->setFrame(false);
        auto* items = qobject_cast<QStandardItemModel*>(combo->model());
        // Each entry carries a complete ComboValue with its own row as the value, so reading the
        // editor back needs no conversion. Disabled choices stay in the list, because
        // setEditorData uses the value as the row number.
        for (int i = 0; i < v.labels.size(); ++i) {
            ComboValue option = v;
            option.value = i;
            combo->addItem(v.labels.at(i), QVariant::fromValue(option));
            if (v.disabled.count(i) && items)
                items->item(i)->setFlags(items->item(i)->flags() & ~Qt::ItemIsEnabled);
        }
        combo->setMinimumWidth(combo->minimumSizeHint().width());
        combo->setFocusPolicy(Qt::StrongFocus);
        editor = combo;
    } else {
        return nullptr;
    }
    // This snapshot is what a cancelled edit returns to. The range hints also read their limits
    // from it, so it has to be the value as it was on opening.
    editor->setProperty("originalValue", value);
    editor->setProperty("originalPipe", index.data(PipeModel::PipeRole));
    // Without a filled background the text painted in the cell would show through the editor.
    editor->setAutoFillBackground(true);
    return editor;
}

void ParamDelegate::fillPortEditor(QWidget* widget) const
{
    auto* combo = static_cast<QComboBox*>(widget);
    bool possible[16];
    // Ports start out as possible, so with no document, or with a pipe that is neither input nor
    // output, none of them is disabled.
    std::fill(std::begin(possible), std::end(possible), true);
    bool input = false;
    if (m_document) {
        const midilib::pipe_t& pipe = m_document->getTableModel().getPipe(m_pipeId);
        const uint8_t type = pipe.getType();
        input = type == midilib::PIPE_INPUT;
        if (input)
            m_document->getBuilder().getPossibleInputs(possible, m_pipeId);
        else if (type == midilib::PIPE_OUTPUT)
            m_document->getBuilder().getPossibleOutputs(possible, m_pipeId);
    }
    BasePipeNameProvider fallback;
    const IPipeNameProvider& names = m_nameProvider ? *m_nameProvider : fallback;
    auto* items = qobject_cast<QStandardItemModel*>(combo->model());
    // Ports that cannot be chosen are still listed, which keeps the row equal to the port number;
    // setEditorData selects the row by that number.
    for (int port = 0; port < 16; ++port) {
        combo->addItem(port2string(names, uint8_t(port), input), port);
        if (!possible[port] && items)
            items->item(port)->setFlags(items->item(port)->flags() & ~Qt::ItemIsEnabled);
    }
}

void ParamDelegate::connectCCPicker(QWidget* editor, const QModelIndex& index) const
{
    // The cast relies on createEditor, which makes this class for the same CCNumberRole that leads
    // here.
    auto* spin = static_cast<CCPickerSpinBox*>(editor);
    QPointer<CCPickerSpinBox> guardedEditor(spin);
    QPointer<PipeModel> guardedModel(pipeModelOf(index.model()));
    connect(spin->m_pickerButton, &QToolButton::clicked, spin, [guardedEditor, guardedModel] {
        if (!guardedModel || !guardedEditor)
            return;
        // While this is set, eventFilter ignores the loss of focus to the picker; otherwise the
        // editor would be committed and closed under it.
        guardedEditor->setProperty("ccPickerOpen", true);
        const int cc = guardedModel->chooseCC(guardedEditor);
        // The editor may be destroyed while the picker is open, so the guarded pointer is tested
        // again before it is used.
        if (!guardedEditor)
            return;
        guardedEditor->setProperty("ccPickerOpen", false);
        // A negative number means nothing was chosen, and the editor keeps its value.
        if (cc < 0)
            return;
        guardedEditor->setValue(cc);
        guardedEditor->setFocus(Qt::OtherFocusReason);
        guardedEditor->selectAll();
    });
}

void ParamDelegate::connectRangeFeedback(QWidget* editor) const
{
    auto* line = static_cast<QLineEdit*>(editor);
    // textEdited is emitted for typing and not for setText, so filling the editor brings up no
    // hint.
    connect(line, &QLineEdit::textEdited, this, [line](const QString& text) {
        const auto* validator = static_cast<const RangeValueValidator*>(line->validator());
        RangeValue read;
        bool tooMany = false;
        QString message;
        // A list without a single range is treated as an error here too, as it is on commit.
        // Showing an empty text hides a hint left from an earlier keystroke.
        if (validator->readValue(read, text, &tooMany) && !read.ranges.empty()) {
            QToolTip::showText(QPoint(), QString());
            return;
        }
        // The validator reports too many ranges separately from a malformed list, because the user
        // has to act differently on each.
        if (tooMany) {
            message = tr("Ranges limit reached! Place additional range filter pipes to define "
                         "more ranges.");
        } else {
            const RangeValue limits = line->property("originalValue").value<RangeValue>();
            message =
                tr("Ranges should look like '1-3, 5, 9-13' and must be between %1 and %2.%3")
                    .arg(limits.min)
                    .arg(limits.max)
                    .arg(limits.notes ? tr(" You can use also values like 'C2-D#3'.") : QString());
        }
        line->setToolTip(message);
        QToolTip::showText(line->mapToGlobal(QPoint(0, line->height())), message, line);
    });
}

void ParamDelegate::scheduleInitialPopup(QWidget* widget) const
{
    // The list opens by itself once per editor. One mark covers an editor that has been filled
    // before, the other a popup already waiting in the timer.
    if (widget->property("initialized").toBool()
        || widget->property("initialPopupScheduled").toBool())
        return;
    widget->setProperty("initialPopupScheduled", true);
    QPointer<QComboBox> combo(static_cast<QComboBox*>(widget));
    // A zero timer runs after control returns to the event loop, by which time the view has had
    // the chance to show and focus the editor. If the combo box has no focus then, the list stays
    // closed.
    QTimer::singleShot(0, widget, [combo] {
        if (combo && !combo->view()->isVisible() && combo->hasFocus())
            combo->showPopup();
    });
}

void ParamDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        const EnumDefinitionPtr mine =
            editor->property("enumDefinition").value<EnumDefinitionPtr>();
        const EnumDefinitionPtr current =
            index.data(PipeModel::CatalogEnumRole).value<EnumDefinitionPtr>();
        // A spin box is built for one definition and one range. If both still match, it takes the
        // new value with signals blocked, so that no preview goes back; otherwise it is closed,
        // since it could offer wrong choices. NoHint keeps the close from counting as a cancel.
        if (mine || current) {
            const IntegerValue v = index.data(Qt::EditRole).value<IntegerValue>();
            if (mine == current && spin->minimum() == std::min(v.min, v.max)
                && spin->maximum() == std::max(v.min, v.max)) {
                const QSignalBlocker blocker(spin);
                spin->setValue(v.value);
            } else {
                emit const_cast<ParamDelegate*>(this)->closeEditor(editor, NoHint);
                return;
            }
        }
    }
    const QVariant value = index.data(Qt::EditRole);
    if (!value.isValid())
        return;
    const uint flags = index.data(PipeModel::ParamFlagsRole).toUInt();
    const bool livePreview = !(flags & PARAM_FLAG_NO_LIVE_PREVIEW);
    // One connection per editor however often the data is set again: a
    // second one would send every change twice.
    const bool first = !editor->property("initialized").toBool();
    const ParamDelegate* self = this;
    if (holds<PortValue>(value)) {
        auto* combo = qobject_cast<QComboBox*>(editor);
        if (!combo)
            return;
        // The row is the port number. On the first call the signal is connected after this line,
        // so opening the editor sends no preview.
        combo->setCurrentIndex(value.value<PortValue>().port);
        if (first && livePreview)
            connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                    [self, combo] { self->previewEditorData(combo); });
        scheduleInitialPopup(combo);
    } else if (holds<ComboValue>(value)) {
        auto* combo = qobject_cast<QComboBox*>(editor);
        if (!combo)
            return;
        const ComboValue v = value.value<ComboValue>();
        {
            const QSignalBlocker blocker(combo);
            // A value outside the list selects nothing instead of a wrong entry; with three
            // labels, 3 gives -1.
            combo->setCurrentIndex(v.value >= 0 && v.value < v.labels.size() ? v.value : -1);
        }
        if (first) {
            auto* delegate = const_cast<ParamDelegate*>(this);
            // Without live preview a choice made by the user commits and closes at once. The
            // activated signal is used because it is not sent when the program changes the row.
            if (!livePreview)
                connect(combo, qOverload<int>(&QComboBox::activated), this, [delegate, combo] {
                    emit delegate->commitData(combo);
                    emit delegate->closeEditor(combo, NoHint);
                });
            else
                connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                        [self, combo] { self->previewEditorData(combo); });
        }
        scheduleInitialPopup(combo);
    }
    // This has to come last: scheduleInitialPopup does nothing once the mark is set, and the
    // connections above are made only while it is missing.
    editor->setProperty("initialized", true);
}

void ParamDelegate::previewEditorData(QWidget* editor) const
{
    // The mark reaches setModelData through the widget, since commitData carries no further
    // argument. It is cleared right after the signal, so that the next commit counts as final;
    // this needs the receiver to run within the emit.
    editor->setProperty("preview", true);
    emit const_cast<ParamDelegate*>(this)->commitData(editor);
    clearProperty(editor, "preview");
}

void ParamDelegate::onEditorClosed(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Previews have already changed the model, so a cancelled edit has to write the opening value
    // back. Other ways of closing leave the model alone.
    if (!editor || hint != RevertModelCache)
        return;
    editor->setProperty("revert", true);
    emit commitData(editor);
    clearProperty(editor, "revert");
}

void ParamDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                 const QModelIndex& index) const
{
    // The type is read from the model now, not from the time of opening. If it no longer suits the
    // editor's class, the casts below fail and nothing is written.
    const QVariant current = index.data(Qt::EditRole);
    const bool preview = editor->property("preview").toBool();
    const QVariant originalPipe = editor->property("originalPipe");
    if (!preview && editor->property("revert").toBool()) {
        // Back to the value the editor opened on, as a preview: no undo step.
        model->setData(index, originalPipe, PipeModel::PipeRole);
        model->setData(index, editor->property("originalValue"), PipeModel::PreviewEditRole);
        return;
    }
    const int role = preview ? int(PipeModel::PreviewEditRole) : int(Qt::EditRole);
    // The opening pipe goes to the model before the value, in the same order as in the revert
    // branch above and in the mouse handling.
    model->setData(index, originalPipe, PipeModel::PipeRole);

    QVariant out;
    if (holds<IntegerValue>(current)) {
        if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
            const int lo = std::min(spin->minimum(), spin->maximum());
            const int hi = std::max(spin->minimum(), spin->maximum());
            out = QVariant::fromValue(IntegerValue(std::clamp(spin->value(), lo, hi), lo, hi));
        }
    } else if (holds<RealValue>(current)) {
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
            const double lo = std::min(spin->minimum(), spin->maximum());
            const double hi = std::max(spin->minimum(), spin->maximum());
            const double v = spin->value();
            // An infinite value or a NaN is not passed on; the model then keeps what it has.
            if (std::isfinite(v))
                out = QVariant::fromValue(RealValue(std::clamp(v, lo, hi), lo, hi, 1.0, 1));
        }
    } else if (holds<NoteValue>(current)) {
        if (auto* spin = qobject_cast<NoteSpinBox*>(editor))
            out = QVariant::fromValue(spin->value());
    } else if (holds<OptionalNoteValue>(current)) {
        if (auto* spin = qobject_cast<OptionalNoteSpinBox*>(editor))
            out = QVariant::fromValue(spin->value());
    } else if (holds<RangeValue>(current)) {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            const auto* validator = static_cast<const RangeValueValidator*>(line->validator());
            RangeValue read;
            // A list that names no range is a typing error, not "no ranges".
            if (validator && validator->readValue(read, line->text(), nullptr)
                && !read.ranges.empty())
                out = QVariant::fromValue(read);
        }
    } else if (holds<PortValue>(current) || holds<ComboValue>(current)) {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const QVariant data = combo->currentData(Qt::UserRole);
            // The entry's own ComboValue is passed on whole. A port entry holds a bare number and
            // has to be wrapped. With no entry selected the data is invalid and nothing is
            // written.
            if (holds<ComboValue>(current) && holds<ComboValue>(data))
                out = data;
            else if (holds<PortValue>(current) && data.isValid())
                out = QVariant::fromValue(PortValue(uint8_t(data.toInt())));
        }
    }
    // Unreadable input leaves the model as it is, but a final commit still closes the editor. A
    // preview must not close it, because the user is still editing.
    if (out.isValid())
        model->setData(index, out, role);
    if (!preview)
        emit const_cast<ParamDelegate*>(this)->closeEditor(editor, NoHint);
}

// ---------------------------------------------------------------------------
// Mouse and keys

void ParamDelegate::handleMouseMoveOnMappingColumn(const QModelIndex& index,
                                                   QAbstractItemModel* model, const QRect& cell,
                                                   const QPoint& pos)
{
    QRect rects[2];
    getButtonRects(cell, rects);
    // Gives 0 outside the buttons, 1 on the left one and 2 on the right one. A repaint is asked
    // for when this number changes, so moves within one button cost nothing. A last position from
    // another row lies outside this cell and counts as 0.
    const auto code = [&](const QPoint& p) {
        return (rects[0].contains(p) ? 1 : 0) + (rects[1].contains(p) ? 2 : 0);
    };
    if (code(m_lastMousePos) != code(pos))
        emit model->dataChanged(index, index, {Qt::DisplayRole});
    m_lastMousePos = pos;
}

void ParamDelegate::releaseOnMappingColumn(PipeModel& model, const QModelIndex& index,
                                           const QRect& cell, const QPoint& pos)
{
    const bool mappingRow = isMappingRow(index);
    const bool editable = index.flags() & Qt::ItemIsEditable;
    // A click on the left button of a parameter row ends a mapping in progress, even one begun on
    // another row, before it would start a new one. Removing a mapping needs no editable flag,
    // which suits the U button drawn for inactive parameters.
    switch (getMapButtonUnderPos(cell, nullptr, pos)) {
    case 0:
        if (mappingRow)
            model.unmap(index);
        else if (model.getBeingMappedIndex().isValid())
            model.stopMapping();
        else if (index.data(PipeModel::MappingEnabledRole).toBool() && editable)
            model.startMapping(index, MAPPING_OP_LEARN);
        break;
    case 1:
        if (mappingRow)
            model.startMapping(index, MAPPING_OP_EDIT);
        else if (editable)
            model.startMapping(index, MAPPING_OP_ADD);
        break;
    default: break;
    }
}

bool ParamDelegate::pickerCellEvent(QEvent* event, PipeModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!(index.flags() & Qt::ItemIsEnabled) || !model)
        return false;
    const QRect rect = pickerButtonRect(option);
    switch (event->type()) {
    case QEvent::MouseMove:
        // The hover look depends on the cursor position at painting time, so the cell has to be
        // repainted as the mouse moves.
        if (QAbstractItemView* v = view())
            v->viewport()->update(option.rect);
        return true;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !rect.contains(mouse->pos()))
            return false;
        model->setMousePressedIndex(index);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The chooser opens when the left button was both pressed and released on this button. The
        // pressed index is cleared first, so it is not left behind whatever the chooser does.
        if (mouse->button() == Qt::LeftButton && model->getMousePressedIndex() == index) {
            model->setMousePressedIndex(QModelIndex());
            if (rect.contains(mouse->pos()))
                model->chooseParameter();
        } else {
            model->setMousePressedIndex(QModelIndex());
        }
        return true;
    }
    default: return false;
    }
}

bool ParamDelegate::editorEvent(QEvent* event, QAbstractItemModel* itemModel,
                                const QStyleOptionViewItem& option, const QModelIndex& index)
{
    PipeModel* model = pipeModelOf(itemModel);
    if (index.isValid() && isPickerCell(index))
        return pickerCellEvent(event, model, option, index);
    const QVariant display = index.data(Qt::DisplayRole);
    const bool mapCell = index.column() == kMapColumn;
    // While a press is pending the ordinary handling below is skipped, so a release over a plain
    // or disabled cell still reaches the switch and ends the press.
    const bool pressedNone = !model || !model->getMousePressedIndex().isValid();
    if (pressedNone) {
        const bool ordinary =
            index.column() == 0 || (index.column() == kValueColumn && !isButtonOrCheck(display));
        if (ordinary) {
            // The editor is opened on the press itself. The event then goes on to the base class
            // as usual.
            if (event->type() == QEvent::MouseButtonPress && (index.flags() & Qt::ItemIsEditable))
                if (QAbstractItemView* v = view())
                    v->edit(index);
            return QStyledItemDelegate::editorEvent(event, itemModel, option, index);
        }
        if (!(index.flags() & Qt::ItemIsEnabled))
            return false;
    }
    if (!model)
        return false;
    switch (event->type()) {
    // A double click counts as a further press, so that the second of two quick clicks is not
    // lost.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        event->accept();
        if (isButtonOrCheck(display) && index.column() == kValueColumn) {
            model->setData(index, index.data(PipeModel::PipeRole), PipeModel::PipeRole);
            // A button sends true on the press and false on the release, so the pressed index must
            // be kept in between. A check box flips on the press and keeps no index, so its
            // release does nothing more.
            if (holds<ButtonValue>(display)) {
                model->setData(index, true, Qt::EditRole);
                model->setMousePressedIndex(index);
            } else {
                model->setData(index, !display.value<BoolValue>().value, Qt::EditRole);
            }
        } else {
            model->setMousePressedIndex(index);
        }
        break;
    case QEvent::MouseButtonRelease: {
        event->accept();
        const QModelIndex pressed = model->getMousePressedIndex();
        model->setMousePressedIndex(QModelIndex());
        // The false goes to the cell that was pressed, wherever the mouse is now; otherwise a
        // button dragged off would stay on.
        if (pressed.isValid() && pressed.column() == kValueColumn
            && holds<ButtonValue>(pressed.data(Qt::DisplayRole))) {
            model->setData(pressed, pressed.data(PipeModel::PipeRole), PipeModel::PipeRole);
            model->setData(pressed, false, Qt::EditRole);
        }
        // Mapping buttons act on release, and only if the press began in the same cell. Which of
        // the two was meant depends on where the mouse is let go.
        if (pressed.isValid() && pressed == index && mapCell) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
            releaseOnMappingColumn(*model, index, option.rect, pos);
        }
        break;
    }
    case QEvent::MouseMove:
        if (mapCell)
            handleMouseMoveOnMappingColumn(index, itemModel, option.rect,
                                           static_cast<QMouseEvent*>(event)->pos());
        break;
    default: break;
    }
    return true;
}

bool ParamDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The base class would take the loss of focus as the end of editing. Returning false here
    // skips that and still lets the widget see the event.
    if (event->type() == QEvent::FocusOut && watched->property("ccPickerOpen").toBool())
        return false;
    // The same applies while the spin box shows its own popup. F4 and Alt+Down are left to the
    // widget instead of passing through the base class's key handling.
    if (auto* spin = dynamic_cast<EnumSpinBox*>(watched)) {
        if (event->type() == QEvent::FocusOut && spin->popupVisible())
            return false;
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F4
                || (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)))
                return false;
        }
    }
    QAbstractItemView* v = view();
    if (v && watched == v) {
        if (event->type() == QEvent::KeyPress && isPickerCell(v->currentIndex())) {
            auto* key = static_cast<QKeyEvent*>(event);
            const int k = key->key();
            // The picker cell has no editor, so these keys act as a click on its button. Repeats
            // from a held key are swallowed without opening the chooser again.
            if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) {
                PipeModel* model = pipeModelOf(v->model());
                if (!key->isAutoRepeat() && model
                    && (v->currentIndex().flags() & Qt::ItemIsEnabled))
                    model->chooseParameter();
                return true;
            }
        }
        return false;
    }
    // Over empty space there is no cell to deliver the release to, so it is sent on for the
    // pressed one, and a held button still gets its false. The default option has an empty
    // rectangle, so no mapping button is triggered this way.
    if (v && watched == v->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!v->indexAt(mouse->pos()).isValid())
            if (PipeModel* model = pipeModelOf(v->model()))
                editorEvent(event, model, QStyleOptionViewItem(), model->getMousePressedIndex());
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

JsonParamDelegate::~JsonParamDelegate() = default;
