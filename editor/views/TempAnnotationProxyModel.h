#pragma once

#include <QIdentityProxyModel>

class PipelineModel;

// The grid's proxy over the document. While the user types a new comment it
// shows one temporary comment row that the document does not have yet; rows
// from that position on appear one further down. Committing hands the text
// to whoever listens, together with the document that asked for the row.
class TempAnnotationProxyModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    static constexpr int annotationColumnCount = 1;

    explicit TempAnnotationProxyModel(QObject* parent = nullptr) : QIdentityProxyModel(parent) {}

    void setSourceModel(QAbstractItemModel* source) override;

    void insertTemporaryAnnotation(int row, PipelineModel* document);
    bool hasTemporaryAnnotation() const { return m_tempRow >= 0; }
    QModelIndex temporaryAnnotationIndex() const;
    void commitTemporaryAnnotation();
    void cancelTemporaryAnnotation();
    void removeTemporaryAnnotation();

    bool submit() override;
    void revert() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    QModelIndex buddy(const QModelIndex& index) const override { return index; }
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void temporaryAnnotationCommitted(int beforeRow, const QString& text, PipelineModel* document);

private:
    int m_tempRow = -1;
    QString m_tempText;
    PipelineModel* m_document = nullptr;
};
