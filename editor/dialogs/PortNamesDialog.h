#pragma once

// The modal dialog that edits one scope of port names: the open preset's own
// names or the hub's default names. Names resolve preset, then device
// default, then built-in, so every box shows in grey what applies when it
// stays empty and in its tooltip what the other scope says.

#include <QColor>
#include <QCursor>
#include <QDialog>
#include <QString>

#include <memory>

class IPipeNameProvider;
class PortNameValidator;
class QGraphicsScene;
class QLineEdit;
class Ui_PortNamesDialog;

// A box's port-name id: direction x 16 + port.
unsigned short edit2pnid(const QLineEdit& edit);

class PortNamesDialog : public QDialog
{
    Q_OBJECT
public:
    enum Mode { MODE_NORMAL = 0, MODE_COPY = 1 };

    // `editDefaults` selects the hub's default names; the second flag is
    // kept for the caller and changes nothing here. A `focusId` above 31
    // focuses box 0.
    PortNamesDialog(QWidget* parent, IPipeNameProvider& names, bool editDefaults, bool connected,
                    unsigned short focusId);
    ~PortNamesDialog() override;

    // [direction][port], trimmed; "" where the scope has no name.
    void getPortNames(QString (*names)[16]) const;

    QLineEdit* pnid2edit(unsigned short pnid) const;
    static QString getEffectiveText(const QLineEdit& edit);
    bool hasPlaceholderTextVisible() const;
    bool hasOverridden() const;
    bool hasDuplicates() const;
    Mode mode() const { return m_mode; }
    const Ui_PortNamesDialog& form() const { return *m_ui; }

    static QColor conflictColor() { return QColor(255, 174, 201); }
    static QColor overriddenColor() { return QColor(205, 204, 255); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void initEdit(unsigned short pnid, QLineEdit* edit);
    void updateDuplicates();
    void updateColor(unsigned short pnid);
    void updatePreview(unsigned short pnid);
    void updateStatusText();
    void setMode(Mode mode);
    void onEditClicked(QLineEdit& edit);

    Mode m_mode = MODE_NORMAL;
    bool m_editDefaults;
    bool m_connected;
    IPipeNameProvider& m_names;
    QGraphicsScene* m_scene;
    Ui_PortNamesDialog* m_ui;
    std::unique_ptr<PortNameValidator> m_validator;
    QLineEdit* m_boxes[32] = {};
    bool m_conflicts[32] = {};
    QColor m_normalColor;
    QCursor m_boxCursor;
};
