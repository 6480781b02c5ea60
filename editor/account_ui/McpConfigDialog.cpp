#include "account_ui/McpConfigDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>

McpConfigDialog::McpConfigDialog(bool aiToolsEnabled, QAbstractItemModel*, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("AI Tools"));
    auto* layout = new QVBoxLayout(this);
    m_switch = new QCheckBox(tr("Enable AI tools"), this);
    m_switch->setChecked(aiToolsEnabled);
    layout->addWidget(m_switch);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool McpConfigDialog::aiToolsEnabled() const { return m_switch->isChecked(); }

void McpConfigDialog::setToolStates(const QMap<QString, QVariant>& states, int invalidCount)
{
    m_toolStates = states;
    m_invalidCount = invalidCount;
}
