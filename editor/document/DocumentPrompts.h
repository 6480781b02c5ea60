#pragma once
// The questions and messages the document's drops and menus put to the user,
// and the keyboard state a drop reads, behind one seam so that tests answer
// them without a screen.

#include <QStringList>
#include <Qt>

#include <array>
#include <cstdint>

class QWidget;

class IDocumentPrompts
{
public:
    virtual ~IDocumentPrompts() = default;

    // The modifiers held at this moment.
    virtual Qt::KeyboardModifiers keyboardModifiers() const = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // The "Port Selection" dialog over 16 port names; ports not possible are
    // greyed out. False when cancelled.
    virtual bool selectPort(QWidget* parent, const QStringList& names,
                            const std::array<bool, 16>& possible, uint8_t current,
                            uint8_t& chosen) = 0;
};

// Message boxes, the real dialog and the application's keyboard state.
IDocumentPrompts& defaultDocumentPrompts();
