#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;
class QWindow;

// The editor's one way to open a URL with the desktop. A request is queued
// on the event loop, runs once and reports one Result; never blocks.
namespace tvbrowser {

enum Result : int { Opened = 0, Failed = 1, Deferred = 2, Cancelled = 3 };

// What the platform captures at the moment of a request to hand on the
// user's activation; empty when it has nothing.
class ActivationCapture
{
public:
    virtual ~ActivationCapture() = default;
};

class Platform
{
public:
    virtual ~Platform() = default;
    virtual std::shared_ptr<ActivationCapture> captureActivation(QWindow* window, int backend) = 0;
    virtual void
    requestActivationToken(const std::shared_ptr<ActivationCapture>& capture,
                           std::function<void(bool gotToken, const QString& token)> done) = 0;
    virtual void launchWithToken(const QUrl& url, const QString& token,
                                 std::function<void(Result)> done) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
};

// Opens through QDesktopServices; never has a token.
class DesktopPlatform : public Platform
{
public:
    std::shared_ptr<ActivationCapture> captureActivation(QWindow* window, int backend) override;
    void requestActivationToken(const std::shared_ptr<ActivationCapture>& capture,
                                std::function<void(bool, const QString&)> done) override;
    void launchWithToken(const QUrl& url, const QString& token,
                         std::function<void(Result)> done) override;
    bool openUrl(const QUrl& url) override;
};

// A shared handle: copies share one state. A default one has no state and
// counts as cancelled.
class Context
{
public:
    Context() = default;
    void cancel() const;
    bool isCancelled() const;
    bool hasWindow() const;
    int backend() const;

    struct State;
    explicit Context(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    const std::shared_ptr<State>& state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

// Replaces the platform, its name and the two time limits together; a null
// platform restores the desktop platform.
void configure(std::shared_ptr<Platform> platform, const QString& platformName = QString(),
               int activationTokenTimeoutMs = 1000, int launchConfirmationTimeoutMs = 5000);

void initialize();
Context capture(QWindow* window);
int backendForPlatform(const QString& name);
void open(const QUrl& url, const Context& context, std::function<void(Result)> done);
void open(const QUrl& url);
void openAfterDialogReady(const QUrl& url, QWidget* dialog, const Context& context,
                          std::function<void(Result)> done);
QWindow* activationWindow(QWindow* top, QWindow* candidate, QWindow* focus);

} // namespace tvbrowser
