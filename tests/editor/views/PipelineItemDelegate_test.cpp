// Cell painting rendered into images: the red tint of a broken pipe, the
// green of the selection, the arrow after a row's last pipe, and a grid of
// three pipelines written as a PNG for a look.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "tests/support/document/document_fakes.h"
#include "views/PipelineItemDelegate.h"
#include "views/PipelineView.h"
#include "views/TempAnnotationProxyModel.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// Paints cells through the delegate of a PipelineView into images and judges them by counting and
// averaging pixels. addInput and append build rows in the document, render paints one of its cells
// alone, and meanColour turns the image into numbers. The colour checks compare against the same
// kind of cell painted normally instead of fixed colours, so they do not depend on the exact icon.
// The last test shows the whole grid, saves a picture of it and checks its geometry.
class PipelineItemDelegateTest : public ::testing::Test
{
protected:
    PipelineItemDelegateTest() : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr)
    {
        doc.setAnnotationSizeLimit(1024);
        view.setSelectionBehavior(QAbstractItemView::SelectItems);
        view.setPipelineModel(&doc);
        view.resize(640, 480);
    }

    int addInput(uint8_t port)
    {
        const QModelIndex at =
            doc.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        // The row is found again through the id of the pipe in column 0, which gives the row that
        // pipe has in the document now.
        return doc.getIndex(doc.getTableModel().getAt(uint16_t(at.row()), 0)).row();
    }
    uint8_t append(int row, const pipe_t& pipe)
    {
        // The number of columns is also the first free column. A row holding just its Input has
        // one column, so the next pipe lands in column 1, and its id is read back from there.
        const int column = doc.getTableModel().getColumns(uint16_t(row));
        doc.addNewPipe(pipe, doc.index(row, column), true);
        return doc.getTableModel().getAt(uint16_t(row), uint16_t(column));
    }
    void setFlag(uint8_t id, uint8_t flag)
    {
        // Straight into the store: the builder keeps the broken flag its own.
        doc.getPipes().at(id).data[midilib::PIPE_BYTE_FLAGS] |= flag;
    }
    // One cell painted alone on a transparent image of its size.
    QImage render(int row, int column, bool selected = false)
    {
        // The view and its delegate work on the proxy, so a document index has to be mapped before
        // it is used with them.
        const QModelIndex cell = view.proxy()->mapFromSource(doc.index(row, column));
        PipelineItemDelegate* delegate = view.cellDelegate();
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.widget = &view;
        const QSize size = delegate->sizeHint(option, cell);
        // initFrom has filled in the view's own rectangle; it is replaced so that the cell is
        // painted from the image's corner.
        option.rect = QRect(QPoint(0, 0), size);
        if (selected)
            option.state |= QStyle::State_Selected;
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. The transparent fill is also what lets meanColour
        // tell painted pixels from untouched ones.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        delegate->paint(&painter, option, cell);
        return image;
    }
    // Mean colour of the painted (non-transparent) pixels; the count too.
    static QColor meanColour(const QImage& image, int* painted = nullptr)
    {
        long r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                // Faint edge pixels are skipped along with the background, so that they neither
                // shift the mean nor add to the count.
                if (c.alpha() < 200)
                    continue;
                r += c.red();
                g += c.green();
                b += c.blue();
                ++n;
            }
        if (painted)
            *painted = int(n);
        // With nothing painted the result is an invalid colour, which avoids a division by zero.
        return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
    }

    QUndoStack stack;
    DummySync sync;
    PipelineModel doc;
    PipelineView view;
};

TEST_F(PipelineItemDelegateTest, CellSizeFollowsTheScale)
{
    QStyleOptionViewItem option;
    const double s = EditorApp::getScaleFactor(&view);
    // An empty option and an invalid index are enough because the size depends on the scale alone:
    // 64 by 80 at scale 1, 96 by 120 at 1.5.
    EXPECT_EQ(view.cellDelegate()->sizeHint(option, QModelIndex()),
              QSize(qRound(64 * s), qRound(80 * s)));
}

TEST_F(PipelineItemDelegateTest, BrokenIsRedSelectedIsGreen)
{
    const int row = addInput(0);
    const uint8_t plain = append(row, MidiPipeFactory::createTranspose(1));
    const uint8_t broken = append(row, MidiPipeFactory::createTranspose(2));
    setFlag(broken, midilib::PIPE_BROKEN_FLAG);
    (void)plain;
    // Confirms that the document reports the flag, so that a colour check failing below points to
    // the painting.
    ASSERT_TRUE(doc.index(row, 2).data(PipelineModel::PipeStateRole).toUInt()
                & PipelineModel::STATE_BROKEN);
    int painted = 0;
    const QColor normal = meanColour(render(row, 1), &painted);
    ASSERT_GT(painted, 50) << "the pipe icon paints";
    const QColor red = meanColour(render(row, 2));
    // Differences between channels are compared, not plain red, since a merely brighter cell would
    // raise all channels alike. If the normal mean is an even grey, red must exceed green and blue
    // by more than 40.
    EXPECT_GT(red.red() - red.green(), normal.red() - normal.green() + 40);
    EXPECT_GT(red.red() - red.blue(), normal.red() - normal.blue() + 40);
    const QColor green = meanColour(render(row, 1, true));
    EXPECT_GT(green.green() - green.red(), normal.green() - normal.red() + 20);
    // Broken and selected: the red stays under the green.
    const QColor both = meanColour(render(row, 2, true));
    // Both cells hold a Transpose, so the additional red comes from the broken state and not from
    // another icon.
    EXPECT_GT(both.red(), green.red());
}

TEST_F(PipelineItemDelegateTest, ArrowAfterTheLastPipeUnlessItIsAnOutput)
{
    // In both rows column 2 is the first cell after the last pipe. `open` is still used after the
    // second Input is added, so that Input must go in below it.
    const int open = addInput(0);
    append(open, MidiPipeFactory::createTranspose(1));
    const int closed = addInput(1);
    append(closed, MidiPipeFactory::createOutput(2));
    int arrow = 0;
    meanColour(render(open, 2), &arrow);
    EXPECT_GT(arrow, 10);
    int none = 0;
    meanColour(render(closed, 2), &none);
    // Exactly zero is possible because the image starts out transparent and the delegate must
    // leave it so.
    EXPECT_EQ(none, 0);
}

TEST_F(PipelineItemDelegateTest, GridScreenshot)
{
    const int a = addInput(0);
    const uint8_t bypassed = append(a, MidiPipeFactory::createTranspose(1));
    append(a, MidiPipeFactory::createVelocityAmp(90));
    append(a, MidiPipeFactory::createOutput(4));
    const int b = addInput(1);
    const uint8_t mapped = append(b, MidiPipeFactory::createTranspose(5));
    const int c = addInput(2);
    append(c, MidiPipeFactory::createSustain());
    setFlag(bypassed, midilib::PIPE_BYPASS_FLAG);
    unsigned short prev = 0;
    doc.getMappings().map(prev, mapped, 20, 0, 0, midilib::PARAM_BYPASS, midilib::PARAM_MODE_TOGGLE,
                          midilib::PARAM_TRIGGER_CC, false);
    doc.addAnnotation(doc.index(b, 0), QStringLiteral("Keyboard split below"), true);
    // Detaching and attaching the model makes the view take up the document afresh, after the flag
    // and the mapping were written directly into their stores.
    view.setPipelineModel(nullptr);
    view.setPipelineModel(&doc);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();

    const QImage shot = view.grab().toImage();
    // The directory comes from a macro set by the build and must already exist, because
    // QImage::save does not create directories.
    const QString path = QStringLiteral(TV_SCREENSHOT_DIR "/pipeline_grid.png");
    ASSERT_TRUE(shot.save(path));

    // Three pipelines and one comment row.
    ASSERT_EQ(doc.getTableModel().getRowCount(), 4);
    const double s = EditorApp::getScaleFactor(&view);
    const QRect first = view.visualRect(view.proxy()->mapFromSource(doc.index(0, 0)));
    EXPECT_EQ(first.height(), qRound(80 * s));
    // The column width is cut to a whole number while the row height is rounded. At a scale of
    // 1.17 the width 74.88 becomes 74 and the height 93.6 becomes 94.
    EXPECT_EQ(first.width(), int(64 * s));
    // The arrow after the second pipeline's Transpose is painted: its cell
    // is not all background.
    int bRow = -1;
    // The comment may have moved the pipelines, so the second one is searched for. A Transpose in
    // a row of two columns fits it alone: the first pipeline has four columns and the third holds
    // a Sustain. The row type is tested first, so pipes are looked up only in pipeline rows.
    for (int r = 0; r < 4; ++r)
        if (doc.getTableModel().getRowType(uint16_t(r)) == 0
            && doc.getTableModel().getColumns(uint16_t(r)) == 2
            && doc.getPipe(doc.getTableModel().getAt(uint16_t(r), 1)).getType()
                   == midilib::PIPE_TRANSPOSE)
            bRow = r;
    ASSERT_GE(bRow, 0);
    const QRect arrowCell = view.visualRect(view.proxy()->mapFromSource(doc.index(bRow, 2)));
    const QImage arrow = view.viewport()->grab(arrowCell).toImage();
    // A pixel next to the corner stands for the background, which assumes that the arrow does not
    // reach there.
    const QRgb background = arrow.pixel(1, 1);
    int differing = 0;
    for (int y = 0; y < arrow.height(); ++y)
        for (int x = 0; x < arrow.width(); ++x)
            differing += arrow.pixel(x, y) != background;
    EXPECT_GT(differing, 10);
}

} // namespace
