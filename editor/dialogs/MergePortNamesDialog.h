#pragma once

// The modal dialog in which the user decides, port by port, which names
// survive when the main preset's port names (current) meet those of an
// incoming preset. One row per listed port and location: a button for each
// side's name and the editable merged name; the caller reads the merged
// names back with getResults.

#include <QColor>
#include <QDialog>
#include <QString>

#include <memory>
#include <vector>

class PortNameValidator;
class QGraphicsScene;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class Ui_MergePortNamesDialog;

// Where a name set lives: the preset's own names or the hub's defaults.
enum PortNameLocation : int { PNL_PRESET = 0, PNL_DEFAULT = 1 };

class MergePortNamesDialog : public QDialog
{
    Q_OBJECT
public:
    // How a row is pre-selected when no mask is given.
    enum Preference : int {
        PREFER_CURRENT = 0,          // the current name, always
        PREFER_INCOMING_IF_NONE = 1, // the incoming name where the current one is empty
    };
    enum ButtonId : int { BUTTON_CURRENT = 0, BUTTON_INCOMING = 1 };

    // Name sets are [location][direction][port]. `mask` (may be null, only
    // read) pre-selects the incoming or typed name where its bit
    // location x 32 + direction x 16 + port is set. `show` lists preset
    // names (bit 1) and default names (bit 2).
    MergePortNamesDialog(QWidget* parent, unsigned long long* mask, Preference presetPref,
                         Preference defaultPref, const QString (*current)[2][16],
                         const QString (*incoming)[2][16], int show, bool onlyDiffering,
                         bool savesDefaultsInUndo, bool skipVirtual);
    ~MergePortNamesDialog() override;

    bool isEmpty() const { return m_rows.empty(); }
    // The merged edit's raw text at every listed place; others untouched.
    void getResults(QString (*results)[2][16]) const;
    // Bit location x 32 + id set for every row whose current name is not chosen.
    unsigned long long getPreferences() const;

    // The built-in name, or the device default for a preset place.
    static QString fallbackName(const QString (*set)[2][16], int location, int dir, int port);

    static QColor conflictColor() { return QColor(255, 174, 201); }
    const Ui_MergePortNamesDialog& form() const { return *m_ui; }
    int rowCount() const { return int(m_rows.size()); }
    QPushButton* currentButton(int row) const { return m_rows.at(size_t(row)).current; }
    QPushButton* incomingButton(int row) const { return m_rows.at(size_t(row)).incoming; }
    QLineEdit* mergedEdit(int row) const { return m_rows.at(size_t(row)).merged; }
    bool isConflict(int row) const { return m_rows.at(size_t(row)).conflict; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row
    {
        PortNameLocation location;
        unsigned short id;
        QLabel* locationLabel;
        QLabel* portLabel;
        QPushButton* current;
        QPushButton* incoming;
        QLineEdit* merged;
        bool currentHasName;
        bool incomingHasName;
        bool conflict;
    };

    int addItem(PortNameLocation location, bool currentChecked, unsigned short id,
                const QString& current, const QString& incoming, const QString& placeholder);
    void initItemLinks();
    void updateItems();
    void updatePreview(int row);
    void onNameToggled(int row, ButtonId button);
    void onNameEdited(int row, const QString& text);
    void updateLinkedPlaceholder(int row);
    static QString shownName(const QLineEdit& edit);

    Ui_MergePortNamesDialog* m_ui;
    QGraphicsScene* m_scene;
    std::unique_ptr<PortNameValidator> m_validator;
    QColor m_normalColor;
    std::vector<Row> m_rows;
    QWidget* m_lastInChain;
    int m_defaultLinks[32];
    bool m_fallbackShown = false;
    bool m_defaultsChanging = false;
    bool m_onlyDiffering;
    bool m_savesDefaultsInUndo;
    bool m_skipVirtual;
    QString m_current[2][2][16];
    QString m_incoming[2][2][16];
};
