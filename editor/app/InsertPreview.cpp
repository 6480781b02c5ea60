#include "app/InsertPreview.h"

#include "document/PipelineModel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

InsertPreview::InsertPreview(PipelineModel& previewed, uint16_t freePipes, uint16_t, bool,
                             QWidget* parent)
    : QDialog(parent), m_previewed(previewed), m_freePipes(freePipes)
{
    setObjectName(QStringLiteral("insertPreview"));
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("insertPreviewSummary"));
    layout->addWidget(m_summary);
    auto* buttons = new QDialogButtonBox(this);
    m_main = buttons->addButton(QStringLiteral("Insert"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    onDocumentVersionChanged(previewed.version());
}

void InsertPreview::setMainButtonText(const QString& text) { m_main->setText(text); }

void InsertPreview::disableInsert()
{
    m_insertDisabled = true;
    m_main->setEnabled(false);
}

void InsertPreview::onSyncStatusChanged(TolvaneSync::Status status)
{
    if (status == TolvaneSync::STATUS_BOOTLOADER)
        disableInsert();
}

void InsertPreview::onDocumentVersionChanged(size_t)
{
    const unsigned pipes = unsigned(m_previewed.getUsedPipeCount()) - 1;
    m_summary->setText(
        QStringLiteral("Pipes to merge: %1, room for %2.").arg(pipes).arg(m_freePipes));
    m_main->setEnabled(!m_insertDisabled && pipes <= m_freePipes);
}

void InsertPreview::onDpiChanged(qreal) {}

void InsertPreview::done(int result)
{
    m_result = result == QDialog::Accepted ? 1 : 0;
    QDialog::done(result);
}
