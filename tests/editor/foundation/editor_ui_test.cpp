/*
 * Exercises the editor's Qt application object, text and colour helpers, validators, progress
 * dialogs and description browser. Tests that need a main window use FakeMainWindow, whose real
 * PipelineView passes drops on to RecordingActions, so a test can check what arrived at the far
 * end. The application object and its statics outlive a single test, so tests that change them put
 * them back, through AppStateGuard or by hand. The test program must create an EditorApp as its
 * application, because app() is dereferenced without a null check.
 */
#include "foundation/EditorApp.h"
#include "foundation/IEditorMainWindow.h"
#include "views/IPipelineUIActions.h"
#include "foundation/LCDescriptionBrowser.h"
#include "views/PipelineView.h"
#include "foundation/ProgressDialogs.h"
#include "foundation/UiHelpers.h"
#include "foundation/Validators.h"

#include <QBuffer>
#include <QDrag>
#include <QFontMetricsF>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextBlock>
#include <QTextOption>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextList>
#include <QTimer>
#include <QFile>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Keeps the arguments of the latest drop and a running count. The data pointer is borrowed: the
// QDrag owns the mime data, so it is valid only while that drag lives.
struct RecordingActions : IPipelineUIActions
{
    int calls = 0;
    bool overView = false;
    QMimeData* data = nullptr;
    Qt::KeyboardModifiers modifiers;
    void dropped(QMimeData* d, Qt::KeyboardModifiers m, bool over) override
    {
        ++calls;
        data = d;
        modifiers = m;
        overView = over;
    }
};

// The main window's side, as the editor shell implements it.
struct FakeMainWindow : IEditorMainWindow
{
    QWidget window;
    // Declared after window because it is built with window as its parent, which also deletes it.
    PipelineView* view = new PipelineView(&window);
    double dpi = 144.0;
    int updateChecks = 0;

    QWidget* mainWidget() override { return &window; }
    double getDpi() const override { return dpi; }
    QWidget* pipelineViewWidget() const override { return view; }
    void pipelineViewDropped(QDrag* drag, Qt::KeyboardModifiers m, bool over) override
    {
        view->dropped(drag, m, over);
    }
    void automaticUpdateCheck() override { ++updateChecks; }
};

// The cast gives null if the running application object is not an EditorApp.
EditorApp* app() { return qobject_cast<EditorApp*>(QCoreApplication::instance()); }

// Restores the application object's statics after a test.
struct AppStateGuard
{
    // Unregisters the window, which is a local of the test, so that later tests do not find it.
    // The factor goes back to 1/96, the raw value that DpiAndScaleFactor expects at its start.
    ~AppStateGuard()
    {
        app()->setEditorWnd(nullptr);
        EditorApp::setScaleFactor(1.0 / 96.0);
    }
};

// Each part is narrowed to eight bits, so 256 would wrap to 0.
version_info_t version(int major, int minor, int patch)
{
    version_info_t v;
    v.major = uint8_t(major);
    v.minor = uint8_t(minor);
    v.patch = uint8_t(patch);
    return v;
}

// A page much taller than a small browser: 200 lines between start and end.
QString tallPage(const QString& start, const QString& end)
{
    QString html = start;
    for (int i = 0; i < 200; ++i)
        html += QStringLiteral("<p>line %1</p>").arg(i);
    return html + end;
}

} // namespace

TEST(EditorAppTest, DpiAndScaleFactor)
{
    AppStateGuard guard;
    const double screen = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    // The raw factor is stored without the DPI, and getScaleFactor() multiplies the two. With no
    // main window the DPI is that of the primary screen, so a 96 DPI screen gives 1.0.
    EXPECT_EQ(EditorApp::getScaleFactorRaw(), 1.0 / 96.0);
    EXPECT_DOUBLE_EQ(EditorApp::getDpi(), screen);
    EXPECT_DOUBLE_EQ(EditorApp::getScaleFactor(), screen / 96.0);
    EXPECT_EQ(EditorApp::getDialogParent(), nullptr);

    FakeMainWindow main;
    main.dpi = 96.0;
    app()->setEditorWnd(&main);
    EXPECT_EQ(EditorApp::getDialogParent(), &main.window);
    EXPECT_EQ(getMainWnd(), &main);
    // A zoom of 200 percent is stored as 200/9600; at the window's 96 DPI that makes 2.0. Below,
    // 100/9600 at 72 DPI makes 0.75.
    EditorApp::setScaleFactor(200.0 / 9600.0);
    EXPECT_DOUBLE_EQ(EditorApp::getScaleFactor(), 2.0);
    main.dpi = 72.0;
    EditorApp::setScaleFactor(100.0 / 9600.0);
    EXPECT_DOUBLE_EQ(EditorApp::getScaleFactor(), 0.75);
    // A widget answers with its own integer DPI.
    QWidget widget;
    EXPECT_DOUBLE_EQ(EditorApp::getDpi(&widget), double(widget.logicalDpiX()));

    // Without a window the DPI falls back to the primary screen again, and dialogs have no parent.
    app()->setEditorWnd(nullptr);
    EXPECT_DOUBLE_EQ(EditorApp::getDpi(), screen);
    EXPECT_EQ(EditorApp::getDialogParent(), nullptr);
}

TEST(EditorAppTest, StaticsAndIcon)
{
    // These flags are static and no guard resets them, so each is switched back by hand. The first
    // expectation also relies on earlier tests having left the flag false.
    EXPECT_FALSE(EditorApp::isDraggedPipeEventSource());
    EditorApp::setDraggedIsEventSource(true);
    EXPECT_TRUE(EditorApp::isDraggedPipeEventSource());
    EditorApp::setDraggedIsEventSource(false);
    EXPECT_TRUE(EditorApp::shouldShowPipeTooltips());
    EditorApp::setShowPipeTooltips(false);
    EXPECT_FALSE(EditorApp::shouldShowPipeTooltips());
    EditorApp::setShowPipeTooltips(true);
    EXPECT_FALSE(EditorApp::getArrowIcon().isNull());
    EXPECT_FALSE(EditorApp::getArrowIcon().pixmap(16, 16).isNull());
}

TEST(EditorAppTest, SettingsAreNewObjectsOnOneStore)
{
    const auto a = EditorApp::getSettings();
    const auto b = EditorApp::getSettings();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->fileName(), b->fileName());
    a->setValue("test/key", 42);
    // Syncing the first object writes its change out, and syncing the second picks up what others
    // wrote, so the value travels through the common store.
    a->sync();
    b->sync();
    EXPECT_EQ(b->value("test/key").toInt(), 42);
    EXPECT_EQ(a->organizationName(), QStringLiteral("Zubrik"));
    // Removes the whole "test" group, so the key does not stay behind in the store.
    a->remove("test");
}

TEST(EditorAppTest, UpdateCheckRunsFromTheEventLoop)
{
    AppStateGuard guard;
    FakeMainWindow main;
    app()->setEditorWnd(&main);
    app()->runUpdateCheck();
    // Still zero straight after the call: the check is queued, not run inside runUpdateCheck().
    // The wait below spins the event loop for up to two seconds, during which the fake window must
    // stay registered.
    EXPECT_EQ(main.updateChecks, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return main.updateChecks == 1; }, 2000));
}

TEST(EditorAppTest, DragEndWithoutTargetReachesThePipelineView)
{
    FakeMainWindow main;
    RecordingActions actions;
    main.view->setPipelineUIActions(&actions);
    // Same class and same top window as the main view, but not the view that the main window
    // reports. A drop on it must therefore count as outside.
    PipelineView other(&main.window);
    QWidget elsewhere;
    // A child of the viewport rather than the viewport itself, so the test shows that widgets
    // nested in the view count as over it.
    auto* inside = new QWidget(main.view->viewport());

    QDrag drag(&main.window);
    auto* data = new QMimeData;
    // The drag takes ownership of the mime data, so the test must not delete it.
    drag.setMimeData(data);

    EditorApp::handleDragEnd(&main, &drag, inside, Qt::ShiftModifier);
    EXPECT_EQ(actions.calls, 1);
    EXPECT_TRUE(actions.overView);
    EXPECT_EQ(actions.data, data);
    EXPECT_EQ(actions.modifiers, Qt::ShiftModifier);

    EditorApp::handleDragEnd(&main, &drag, other.viewport(), Qt::NoModifier);
    EXPECT_EQ(actions.calls, 2);
    EXPECT_FALSE(actions.overView);
    // Only the position flag is checked here; the total of four after the next call proves that
    // this drop was delivered too.
    EditorApp::handleDragEnd(&main, &drag, &elsewhere, Qt::NoModifier);
    EXPECT_FALSE(actions.overView);
    EditorApp::handleDragEnd(&main, &drag, nullptr, Qt::NoModifier);
    EXPECT_EQ(actions.calls, 4);
    EXPECT_FALSE(actions.overView);

    // Without UI actions the view does nothing.
    main.view->setPipelineUIActions(nullptr);
    EditorApp::handleDragEnd(&main, &drag, inside, Qt::NoModifier);
    EXPECT_EQ(actions.calls, 4);
}

TEST(EditorAppTest, DeferredDeleteOfADragGoesThroughNotify)
{
    AppStateGuard guard;
    FakeMainWindow main;
    RecordingActions actions;
    main.view->setPipelineUIActions(&actions);
    app()->setEditorWnd(&main);

    // A plain QObject goes first, to show that notify still lets ordinary deferred deletes through
    // and makes no drop out of them.
    QObject plain;
    auto* notADrag = new QObject(&plain);
    QPointer<QObject> watch(notADrag);
    notADrag->deleteLater();
    // Deferred deletes normally wait for the event loop. Asking for this event type by name
    // handles them at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(actions.calls, 0);

    // The drag is never executed, so the one recorded call can only come from its deferred delete,
    // routed through the registered window to its view.
    auto* drag = new QDrag(&main.window);
    drag->setMimeData(new QMimeData);
    drag->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(actions.calls, 1);
}

TEST(UiHelpersTest, VersionAndAgentTexts)
{
    EXPECT_EQ(verToStr(version(1, 17, 0)), QStringLiteral("1.17.0"));
    EXPECT_EQ(verToStr(version(1, 4, 12)), QStringLiteral("1.4.12"));
    // The minor number is printed as two hexadecimal digits and the patch is dropped: minor 10
    // becomes "0a", and 1.3.9 becomes "1.03".
    EXPECT_EQ(hwVerToStr(version(2, 0, 0)), QStringLiteral("2.00"));
    EXPECT_EQ(hwVerToStr(version(1, 10, 0)), QStringLiteral("1.0a"));
    EXPECT_EQ(hwVerToStr(version(1, 3, 9)), QStringLiteral("1.03"));
    EXPECT_EQ(buildUserAgentString("Tolvane Editor", "1.17.0", "Zubrik"),
              "Tolvane Editor/1.17.0 ['Zubrik'] Linux");
    // A slash separates name and version in a user agent, so one inside the name is replaced by an
    // underscore.
    EXPECT_EQ(buildUserAgentString("a/b", "2", "V"), "a_b/2 ['V'] Linux");
    EXPECT_EQ(ARROW_DOWN, QStringLiteral("v"));
    // U+2227 is the logical-and sign, a wedge pointing up; its counterpart is a plain letter v.
    EXPECT_EQ(ARROW_UP, QString(QChar(0x2227)));
}

TEST(UiHelpersTest, RelativeTimeWithTheFixtureClock)
{
    const QDateTime now(QDate(2025, 6, 3), QTime(12, 0, 0), Qt::UTC);
    // This property replaces the current time, which makes ages exact to the second; with the real
    // clock the boundary cases below could tip over while running.
    app()->setProperty("editorUiFixtureNow", now);
    const long t = long(now.toSecsSinceEpoch());
    struct Case
    {
        long age;
        const char* text;
    };
    // Most rows sit on either side of a limit. A time in the future counts as just now. Months are
    // 30 days and years 365, so one second short of a year is 31535999 / 2592000 = 12 whole
    // months, and one second short of a month is still 4 weeks.
    const Case cases[] = {
        {-500, "Moments ago"},       {0, "Moments ago"},         {59, "Moments ago"},
        {60, "A few minutes ago"},   {179, "A few minutes ago"}, {180, "3 minutes ago"},
        {3599, "59 minutes ago"},    {3600, "1 hour ago"},       {7200, "2 hours ago"},
        {86399, "23 hours ago"},     {86400, "1 day ago"},       {604799, "6 days ago"},
        {604800, "1 week ago"},      {2591999, "4 weeks ago"},   {2592000, "1 month ago"},
        {31535999, "12 months ago"}, {31536000, "1 year ago"},   {3 * 31536000L, "3 years ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relativeTime(t - c.age), QString::fromLatin1(c.text)) << c.age;
    // Setting an invalid QVariant removes the dynamic property, so the next call uses the real
    // clock and later tests are not affected.
    app()->setProperty("editorUiFixtureNow", QVariant());
    EXPECT_EQ(relativeTime(long(QDateTime::currentSecsSinceEpoch())),
              QStringLiteral("Moments ago"));
}

TEST(UiHelpersTest, IsoDates)
{
    const QDateTime t(QDate(2025, 6, 3), QTime(10, 20, 30, 45), Qt::UTC);
    EXPECT_EQ(dateToIso8601WithMsUTC(t), QStringLiteral("2025-06-03T10:20:30.045Z"));
    QDateTime out = t;
    EXPECT_TRUE(iso8601ToDateTime(out, "2025-06-03T10:20:30.045Z"));
    EXPECT_EQ(out, t);
    // A failed parse must leave the output invalid instead of keeping its old value. The output is
    // set to a valid time again before the second failure, so that each one is tested on its own.
    EXPECT_FALSE(iso8601ToDateTime(out, nullptr));
    EXPECT_FALSE(out.isValid());
    out = t;
    EXPECT_FALSE(iso8601ToDateTime(out, "yesterday"));
    EXPECT_FALSE(out.isValid());
}

TEST(UiHelpersTest, Utf8Lengths)
{
    // Four characters but five bytes, as the accented letter takes two in UTF-8. The limit is
    // inclusive: 5 fits and 4 does not.
    EXPECT_EQ(utf8BytesUsed(QString::fromUtf8("abc\u00e9")), 5);
    EXPECT_TRUE(fitsUtf8ByteLimit(QString::fromUtf8("abc\u00e9"), 5));
    EXPECT_FALSE(fitsUtf8ByteLimit(QString::fromUtf8("abc\u00e9"), 4));
}

TEST(ValidatorsTest, ByteLimit)
{
    StringLengthInBytesValidator v(4);
    int pos = 0;
    QString text = QString::fromUtf8("abc\u00e9");
    // Too long is Invalid, not Intermediate, so a line edit using the validator refuses the input
    // instead of letting it stand.
    EXPECT_EQ(v.validate(text, pos), QValidator::Invalid);
    // The cut falls between characters: the five bytes drop to three, because keeping half of the
    // two-byte letter would break the text.
    v.fixup(text);
    EXPECT_EQ(text, QStringLiteral("abc"));
    text = QStringLiteral("abcd");
    EXPECT_EQ(v.validate(text, pos), QValidator::Acceptable);
    v.fixup(text);
    EXPECT_EQ(text, QStringLiteral("abcd"));
    text = QString::fromUtf8("\u20ac\u20ac"); // 3 bytes each
    v.fixup(text);
    EXPECT_EQ(text, QString::fromUtf8("\u20ac"));
    // This character is a surrogate pair in UTF-16, so a cut by QChar could split it. It fills the
    // four bytes exactly and only the x goes.
    text = QString::fromUtf8("\U0001F600x"); // 4 bytes, then one
    v.fixup(text);
    EXPECT_EQ(text, QString::fromUtf8("\U0001F600"));
    // When even the first character is over the limit, nothing is left.
    StringLengthInBytesValidator one(1);
    text = QString::fromUtf8("\u00e9");
    one.fixup(text);
    EXPECT_EQ(text, QString());
    EXPECT_EQ(v.bytesUsed(QString::fromUtf8("\u00e9")), 2);
}

TEST(ValidatorsTest, HubNames)
{
    TolvaneNameValidator v;
    int pos = 0;
    struct Case
    {
        QString text;
        QValidator::State state;
    };
    // The limit is 31 characters, and an empty name is accepted. The accented letter is refused
    // both as one code point and as a plain e with a combining accent, and line breaks are refused
    // as well.
    const Case cases[] = {
        {QString(31, 'a'), QValidator::Acceptable},
        {QString(32, 'a'), QValidator::Invalid},
        {QStringLiteral("My Hub 1"), QValidator::Acceptable},
        {QString(), QValidator::Acceptable},
        {QString::fromUtf8("Caf\u00e9"), QValidator::Invalid},
        {QString::fromUtf8("Cafe\u0301"), QValidator::Invalid},
        {QStringLiteral("a\r\nb"), QValidator::Invalid},
    };
    // Copied on purpose: validate() takes a non-const reference, and the table is const.
    for (Case c : cases)
        EXPECT_EQ(v.validate(c.text, pos), c.state) << c.text.toStdString();
    QString longName(40, 'b');
    v.fixup(longName);
    EXPECT_EQ(longName.size(), 31);
}

TEST(UiHelpersTest, ListItemColors)
{
    QStyleOptionViewItem option;
    option.palette.setColor(QPalette::Text, QColor(10, 20, 30));
    option.palette.setColor(QPalette::Base, QColor(255, 255, 255));
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    // Neither selected nor hovered: the background is fully transparent and the text comes from
    // the palette. The secondary text has the same colour at three quarters opacity.
    ListItemColors c = listItemColors(option);
    EXPECT_EQ(c.background.alpha(), 0);
    EXPECT_EQ(c.text, QColor(10, 20, 30));
    EXPECT_EQ(c.secondaryText.rgb(), c.text.rgb());
    EXPECT_NEAR(c.secondaryText.alphaF(), 0.75, 0.01);

    // With both flags set, selection wins over hover and the background is opaque.
    option.state |= QStyle::State_Selected | QStyle::State_MouseOver;
    c = listItemColors(option);
    EXPECT_EQ(c.background, QColor(133, 224, 189));
    EXPECT_EQ(c.text, QColor(22, 22, 22));

    // Hover alone uses the same green at half opacity, so the text must suit what shows through.
    // Over a white base the mix is about (194, 239, 222), light enough for black text.
    option.state &= ~QStyle::State_Selected;
    c = listItemColors(option);
    EXPECT_EQ(c.background, QColor(133, 224, 189, 128));
    EXPECT_EQ(c.text, QColor(Qt::black)); // light mix
    option.palette.setColor(QPalette::Base, QColor(0, 0, 0));
    c = listItemColors(option);
    EXPECT_EQ(c.text, QColor(Qt::white)); // dark mix (66, 112, 94)

    // Without State_Enabled the text colour comes from the palette's Disabled group.
    QStyleOptionViewItem disabled;
    disabled.palette.setColor(QPalette::Disabled, QPalette::Text, QColor(1, 2, 3));
    disabled.state = QStyle::State_None;
    EXPECT_EQ(listItemColors(disabled).text, QColor(1, 2, 3));
}

TEST(UiHelpersTest, ElidedText)
{
    QFont font;
    // A pixel size keeps the font independent of the screen's DPI.
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The height of one line, so that the height limits below can be given in lines.
    const qreal line = metrics.height() + metrics.leading();
    EXPECT_EQ(elidedText(QStringLiteral("  one  \ntwo"), font, option, metrics, 500, 10 * line),
              QStringLiteral("one\ntwo"));
    // Only one line fits. "first" is narrow enough by itself, yet it gets the ellipsis because
    // later lines were dropped.
    const QString cut =
        elidedText(QStringLiteral("first\nsecond\nthird"), font, option, metrics, 500, line);
    EXPECT_EQ(cut, QStringLiteral("first") + QChar(0x2026));
    // With no room for even one line the result is empty, not a lone ellipsis.
    EXPECT_EQ(elidedText(QStringLiteral("text"), font, option, metrics, 500, 0), QString());
    // A single word with no break must be cut inside, and the ellipsis counts towards the 80
    // pixels.
    const QString longLine = elidedText(QString(200, 'w'), font, option, metrics, 80, line);
    EXPECT_TRUE(longLine.endsWith(QChar(0x2026)));
    EXPECT_LE(metrics.horizontalAdvance(longLine), 80);
}

TEST(ProgressDialogTest, SizesToTheScreenWithoutParent)
{
    SizedProgressDialog dialog(QStringLiteral("Working"), QStringLiteral("Cancel"), 0, 10);
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    EXPECT_EQ(dialog.maximumDialogWidth(), screen);
    // The usual minimum of 360 gives way on a narrower screen, so the minimum never exceeds the
    // maximum.
    EXPECT_EQ(dialog.minimumWidth(), std::min(360, screen));
    EXPECT_EQ(dialog.minimumHeight(), 120);
    EXPECT_EQ(dialog.maximumWidth(), screen);
}

TEST(ProgressDialogTest, FollowsItsTopWindow)
{
    QWidget top;
    top.resize(300, 400);
    // A visible widget gets its resize event at once, while a hidden one gets it only when shown.
    // The resize further down depends on this.
    top.show();
    QWidget middle(&top);
    // The parent is an inner widget, yet the limit is the width of its top window. At 300 pixels
    // that also pulls the minimum down from 360.
    SizedProgressDialog dialog(
        QStringLiteral("A long message that would like to be very wide indeed"),
        QStringLiteral("Cancel"), 0, 10, &middle);
    EXPECT_EQ(dialog.maximumDialogWidth(), 300);
    EXPECT_EQ(dialog.minimumWidth(), 300);
    EXPECT_EQ(dialog.maximumWidth(), 300);
    EXPECT_LE(dialog.sizeHint().width(), 300);
    // The existing dialog must follow the window: the maximum grows to 800 and the minimum returns
    // to 360.
    top.resize(800, 400);
    EXPECT_EQ(dialog.maximumDialogWidth(), 800);
    EXPECT_EQ(dialog.maximumWidth(), 800);
    EXPECT_EQ(dialog.minimumWidth(), 360);
}

TEST(ProgressDialogTest, BlockingDialogIgnoresEscapeAndCancel)
{
    BProgressDialog dialog(QStringLiteral("Flashing"), QStringLiteral("Cancel"), 0, 10);
    QSignalSpy shown(&dialog, &BProgressDialog::shown);
    QSignalSpy canceled(&dialog, &QProgressDialog::canceled);
    dialog.show();
    EXPECT_EQ(shown.count(), 1);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    // In a plain QProgressDialog this signal is connected to cancel(), which would hide the dialog
    // and mark it cancelled. The count of one is this emission alone, so Escape sent none.
    emit dialog.canceled();
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.wasCanceled());
}

// ---- description browser ---------------------------------------------------

TEST(DescriptionBrowser, PaletteStyle)
{
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    // The meta colour matches three parts text to one part base: a quarter of 255 is 63.75, cut to
    // 63, or 3f.
    EXPECT_EQ(htmlPaletteStyle(palette),
              QStringLiteral("\nbody { background-color: #ffffff; color: #000000; }\n"
                             "h1, h2, h3, h4, h5, h6 { color: #000000; }\n"
                             "a { color: #000000; text-decoration: underline; }\n"
                             ".patch-meta span { color: #3f3f3f; }\n"));
}

TEST(DescriptionBrowser, ServesItsOwnResourcesOnly)
{
    LCDescriptionBrowser browser;
    const QString style =
        browser.loadResource(QTextDocument::StyleSheetResource, QUrl("tvi:///style")).toString();
    EXPECT_TRUE(style.startsWith(
        "\nbody { font-family: Arial, Helvetica, sans-serif; font-size: large; }"));
    EXPECT_TRUE(style.contains("ul { list-style-type: none; }"));
    EXPECT_TRUE(style.contains(htmlPaletteStyle(browser.palette())));
    const QString lists =
        browser.loadResource(QTextDocument::StyleSheetResource, QUrl("tvi:///style_with_lists"))
            .toString();
    // The two sheets differ in the rule that hides bullets, which this one leaves out.
    EXPECT_FALSE(lists.contains("list-style-type"));
    EXPECT_TRUE(lists.contains(".patch-url { font-size: large; }"));

    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    browser.setImage(image);
    EXPECT_EQ(
        browser.loadResource(QTextDocument::ImageResource, QUrl("tvi:///image")).value<QImage>(),
        image);
    // Resource names are case-sensitive, so "Style" with a capital finds nothing.
    EXPECT_TRUE(browser.loadResource(QTextDocument::StyleSheetResource, QUrl("tvi:///Style"))
                    .toString()
                    .isEmpty());

    // Pages come from outside: local files and other schemes are never read.
    QTemporaryDir dir;
    // A real, readable file, so an empty answer below means that the browser refused it and not
    // that the file was missing.
    QFile secret(dir.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    for (const QUrl& url :
         {QUrl::fromLocalFile(secret.fileName()), QUrl("secret.txt"),
          QUrl("qrc:/tolvane_editor/Resources/standard-rpn.json"),
          QUrl(":/tolvane_editor/Resources/standard-rpn.json"), QUrl("https://example.com/x.png")})
        EXPECT_TRUE(browser.loadResource(QTextDocument::HtmlResource, url).toString().isEmpty())
            << url.toString().toStdString();
    // The search path would let a plain QTextBrowser find the relative name. Attribute values do
    // not appear in plain text, so the word could only come from the file's content.
    browser.setSearchPaths({dir.path()});
    browser.setHtml(QStringLiteral("<img src=\"secret.txt\"><a href=\"secret.txt\">x</a>"));
    browser.setSource(QUrl("secret.txt"));
    EXPECT_FALSE(browser.toPlainText().contains("secret"));
}

// The document and its image handler read any resource that the browser
// leaves unanswered as a local file: a page from outside must not reach them.
TEST(DescriptionBrowser, DocumentReadsNoLocalFiles)
{
    QTemporaryDir dir;
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString imagePath = dir.filePath("local.png");
    ASSERT_TRUE(picture.save(imagePath));
    QFile sheet(dir.filePath("local.css"));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write("p { color: #123456; }");
    sheet.close();

    // The same picture as a file URL and as a bare path, since the two forms parse to different
    // URLs.
    for (const QString& src : {QUrl::fromLocalFile(imagePath).toString(), imagePath}) {
        SCOPED_TRACE(src.toStdString());
        LCDescriptionBrowser browser;
        const QVariant loaded =
            browser.document()->resource(QTextDocument::ImageResource, QUrl(src));
        // Some substitute image may come back, so the check is only that it is narrower than the
        // real 400 pixels.
        EXPECT_LT(loaded.value<QImage>().width(), 400);
        browser.setHtml(
            QStringLiteral(
                "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head>"
                "<body><p>text</p><img src=\"%2\"></body></html>")
                .arg(QUrl::fromLocalFile(sheet.fileName()).toString(), src));
        // Wide enough to lay the picture out at full size. Had it been loaded, its 300 pixels plus
        // the paragraph would push the height over the limit.
        browser.document()->setTextWidth(1000);
        EXPECT_LT(browser.document()->size().height(), 300);
        EXPECT_NE(browser.document()->begin().charFormat().foreground().color(),
                  QColor(0x12, 0x34, 0x56));
    }
    // The own resources and images carried in the page still work.
    LCDescriptionBrowser browser;
    EXPECT_TRUE(browser.document()
                    ->resource(QTextDocument::StyleSheetResource, QUrl("tvi:///style"))
                    .toString()
                    .contains("list-style-type"));
    QImage small(50, 40, QImage::Format_RGB32);
    small.fill(Qt::green);
    browser.setImage(small);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Both images must load for the height to pass: 40 pixels for the browser's own image and 300
    // for the embedded one, on separate lines, make at least 340.
    browser.setHtml(
        QStringLiteral("<img src=\"tvi:///image\"><br><img src=\"data:image/png;base64,%1\">")
            .arg(QString::fromLatin1(png.toBase64())));
    browser.document()->setTextWidth(1000);
    EXPECT_GE(browser.document()->size().height(), 340);
}

TEST(DescriptionBrowser, StyleLinksDecideTheBullets)
{
    LCDescriptionBrowser browser;
    const QString list = QStringLiteral("<ul><li>one</li></ul>");
    browser.setHtml(
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"tvi:///style\"></head><body>"
        + list + "</body></html>");
    // The list opens the page, so the first block is its first item.
    const QTextBlock plain = browser.document()->begin();
    ASSERT_NE(plain.textList(), nullptr);
    EXPECT_EQ(plain.textList()->format().style(), QTextListFormat::ListStyleUndefined);
    browser.setHtml(
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"tvi:///style_with_lists\"></head><body>"
        + list + "</body></html>");
    const QTextBlock bullets = browser.document()->begin();
    ASSERT_NE(bullets.textList(), nullptr);
    EXPECT_EQ(bullets.textList()->format().style(), QTextListFormat::ListDisc);
}

TEST(DescriptionBrowser, OpensOnlyWebAndMailLinks)
{
    QList<QUrl> opened;
    // The opener is static and this lambda refers to a local list, so it must be reset before the
    // test ends.
    LCDescriptionBrowser::setLinkOpener([&](const QUrl& url) { opened.append(url); });
    LCDescriptionBrowser browser;
    // The browser must not follow links by itself; each click has to pass through the filter
    // tested below.
    EXPECT_FALSE(browser.openLinks());
    // The last two have an accepted scheme but no host or address, and are dropped like the
    // foreign schemes. Relative links have no scheme at all.
    for (const char* url :
         {"https://example.com/a", "http://example.com", "mailto:someone@example.com",
          "file:///etc/passwd", "javascript:alert(1)", "tvi:///style", "relative/page.html",
          "ftp://example.com", "smb://host/share", "https://", "mailto:"})
        emit browser.anchorClicked(QUrl(QString::fromLatin1(url)));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://example.com/a"), QUrl("http://example.com"),
                                   QUrl("mailto:someone@example.com")}));
    LCDescriptionBrowser::setLinkOpener({});
}

TEST(DescriptionBrowser, FontAndPaletteChange)
{
    QWidget parent;
    QFont f = parent.font();
    f.setPointSizeF(12);
    parent.setFont(f);
    auto* browser = new LCDescriptionBrowser(&parent);
    // The factor is a float literal widened to double. A factor of 5/6 in double precision would
    // differ by more than this comparison allows.
    EXPECT_DOUBLE_EQ(browser->font().pointSizeF(), 12 * double(0.8333333134651184f));

    browser->resize(200, 100);
    browser->setHtml(tallPage(
        "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"tvi:///style\"></head><body>",
        "</body></html>"));
    parent.show();
    browser->verticalScrollBar()->setValue(300);
    // Read back because the scroll bar clamps to its range. It must be above zero, or a jump to
    // the top after the palette change would go unnoticed.
    const int scroll = browser->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    QPalette dark = browser->palette();
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, QColor(240, 240, 240));
    // The new palette must reach both the default sheet and the served one without moving the
    // page. In hexadecimal 20 is 14 and 240 is f0.
    browser->setPalette(dark);
    EXPECT_EQ(browser->verticalScrollBar()->value(), scroll);
    EXPECT_TRUE(browser->document()->defaultStyleSheet().contains("#141414"));
    EXPECT_TRUE(browser->loadResource(QTextDocument::StyleSheetResource, QUrl("tvi:///style"))
                    .toString()
                    .contains("#f0f0f0"));
}

TEST(DescriptionBrowser, InPageLinksScrollAndForeignLinksStillOpenNothing)
{
    QList<QUrl> opened;
    LCDescriptionBrowser::setLinkOpener([&](const QUrl& url) { opened.append(url); });
    QWidget parent;
    auto* browser = new LCDescriptionBrowser(&parent);
    browser->resize(200, 100);
    // The target lies below 200 lines in a 100 pixel high browser, so reaching it needs a scroll.
    browser->setHtml(tallPage("<html><body><p><a href=\"#note\">1</a></p>",
                              "<p><a name=\"note\">the footnote</a></p></body></html>"));
    parent.show();
    ASSERT_EQ(browser->verticalScrollBar()->value(), 0);
    emit browser->anchorClicked(QUrl("#note"));
    EXPECT_GT(browser->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(opened.isEmpty());
    // A fragment on a foreign page is no in-page link.
    browser->verticalScrollBar()->setValue(0);
    // Each of these ends in the name of an anchor that exists on this page, but something precedes
    // the fragment. They are treated as ordinary links, and none has a scheme that may be opened.
    for (const char* url :
         {"file:///etc/passwd#note", "relative/page.html#note", "tvi:///style#note"})
        emit browser->anchorClicked(QUrl(QString::fromLatin1(url)));
    EXPECT_EQ(browser->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(opened.isEmpty());
    LCDescriptionBrowser::setLinkOpener({});
}
