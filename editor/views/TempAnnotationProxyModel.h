#pragma once

#include <QIdentityProxyModel>

// The grid's proxy over the document. For now it passes the document
// through unchanged; the temporary comment row comes with the comment editor.
class TempAnnotationProxyModel : public QIdentityProxyModel
{
    Q_OBJECT
public:
    explicit TempAnnotationProxyModel(QObject* parent = nullptr) : QIdentityProxyModel(parent) {}

signals:
    void temporaryAnnotationCommitted(const QModelIndex& index, const QString& text);
};
