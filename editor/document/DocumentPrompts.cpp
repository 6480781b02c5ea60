/*
 * Puts the document's questions and messages on screen with Qt widgets and reads the live keyboard
 * state. A caller gets the shared object from defaultDocumentPrompts and works through the
 * interface alone. For a port choice, selectPort builds a modal dialog on the stack, fills it,
 * waits for it to close and passes back the chosen index only when it was accepted.
 */
#include "document/DocumentPrompts.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// The combo box holds one item per port in port order, so an item's index is the port number
// itself.
class PortSelectionDialog : public QDialog
{
public:
    explicit PortSelectionDialog(QWidget* parent) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("Port Selection"));
        setWindowModality(Qt::ApplicationModal);
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                       | Qt::WindowCloseButtonHint);
        auto* form = new QFormLayout;
        form->setLabelAlignment(Qt::AlignRight);
        m_combo = new QComboBox(this);
        form->addRow(QStringLiteral("Port:"), m_combo);
        auto* buttons = new QDialogButtonBox(this);
        buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        form->addRow(buttons);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        auto* note =
            new QLabel(QStringLiteral("* Virtual ports may be greyed out to avoid loops."), this);
        note->setAlignment(Qt::AlignRight);
        layout->addWidget(note);
        resize(253, 88);
        // The layout holds the dialog at its size hint, so the user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    void setPorts(const QStringList& names, const std::array<bool, 16>& possible, uint8_t current)
    {
        // The combo box is the model's parent, so the model is freed with it.
        auto* model = new QStandardItemModel(m_combo);
        for (int i = 0; i < 16; ++i) {
            // A list shorter than 16 names is filled up with plain numbers: with 10 names, item 12
            // reads "12". The 16 items must stay complete, or index and port would drift apart.
            auto* item = new QStandardItem(i < names.size() ? names[i] : QString::number(i));
            if (!possible[std::size_t(i)])
                item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            model->appendRow(item);
        }
        m_combo->setModel(model);
        // A current port outside 0 to 15 selects item 0.
        m_combo->setCurrentIndex(current < 16 ? current : 0);
    }
    int port() const { return m_combo->currentIndex(); }

private:
    QComboBox* m_combo;
};

class DefaultPrompts : public IDocumentPrompts
{
public:
    Qt::KeyboardModifiers keyboardModifiers() const override
    {
        return QGuiApplication::keyboardModifiers();
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::critical(parent, title, text);
    }
    bool selectPort(QWidget* parent, const QStringList& names, const std::array<bool, 16>& possible,
                    uint8_t current, uint8_t& chosen) override
    {
        PortSelectionDialog dialog(parent);
        dialog.setPorts(names, possible, current);
        // The index is -1 when nothing is selected; it is turned away here, before the cast would
        // make it 255. On false, chosen keeps its old value.
        if (dialog.exec() != QDialog::Accepted || dialog.port() < 0)
            return false;
        chosen = uint8_t(dialog.port());
        return true;
    }
};

} // namespace

IDocumentPrompts& defaultDocumentPrompts()
{
    // Built on the first call and kept until the program ends, so the reference may be stored.
    static DefaultPrompts prompts;
    return prompts;
}
