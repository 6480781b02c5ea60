// The properties pane as the window lays it out: a CC LFO's parameters with
// a spin box open on a value and the waveform preview under the table.

#include "PropertiesFixture.h"

#include "pipes/properties/PipePreviewFactory.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QSplitter>
#include <QVBoxLayout>

using namespace properties;

// Puts a tree view, its delegate and a PipeModel together by hand in a real widget, with one LFO
// in a document behind them, and opens the editor of a value cell. The pane is then grabbed once
// and the grab serves twice: it is saved as a PNG and its pixels are counted. Events are processed
// after showing and again after opening the editor, so that the layout is settled before geometry
// and pixels are read.
TEST(PropertiesPaneScreenshot, LfoWithAnOpenSpinBoxAndItsPreview)
{
    PipeModel::registerMetaTypes();
    installPipePreviews();
    QUndoStack stack;
    RecordingSync sync;
    PipelineModel doc(nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr);
    BasePipeNameProvider names;

    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);
    auto* splitter = new QSplitter(Qt::Vertical, &pane);
    splitter->setChildrenCollapsible(false);
    auto* view = new QTreeView(splitter);
    layout->addWidget(splitter);
    auto* delegate = new ParamDelegate(view);
    view->setItemDelegate(delegate);
    auto model = std::make_unique<PipeModel>(&pane, layout, splitter, *delegate, names);
    view->setModel(model.get());

    const uint8_t id = doc.getAt(doc.addNewPipe(MidiPipeFactory::createLFO(), QModelIndex(), true));
    model->setModelData(id, &doc, nullptr, doc.getMappings().getMappableCount());
    pane.resize(420, 640);
    splitter->setSizes({380, 260});
    pane.show();
    view->setColumnWidth(0, 150);
    view->setColumnWidth(1, 180);
    QApplication::processEvents();

    QWidget* preview = model->getPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->inherits("LFOPreview"));

    QModelIndex value;
    // A valid index ends the loop, so the first editable RealValue in the value column is taken.
    for (int r = 0; r < model->rowCount() && !value.isValid(); ++r) {
        const QModelIndex at = model->index(r, 1);
        if (at.data(Qt::EditRole).userType() == qMetaTypeId<RealValue>()
            && (at.flags() & Qt::ItemIsEditable))
            value = at;
    }
    ASSERT_TRUE(value.isValid());
    view->setCurrentIndex(value);
    view->edit(value);
    QApplication::processEvents();
    auto* spin = qobject_cast<QAbstractSpinBox*>(view->indexWidget(value));
    ASSERT_NE(spin, nullptr);

    const QImage shot = pane.grab().toImage();
    ASSERT_TRUE(shot.save(QStringLiteral(TV_SCREENSHOT_DIR "/properties_pane_lfo.png")));

    // The editor covers its cell; the preview sits under the table.
    const QRect cell = view->visualRect(value);
    EXPECT_EQ(spin->geometry().topLeft(), cell.topLeft());
    const QPoint previewTop = preview->mapTo(&pane, QPoint(0, 0));
    EXPECT_GE(previewTop.y(), view->mapTo(&pane, QPoint(0, view->height())).y());
    EXPECT_GE(preview->height(), preview->minimumSizeHint().height() / 2);
    // The preview's background and a white curve, at its place in the shot.
    const QRect area(previewTop, preview->size());
    int background = 0;
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // Only exact colours count, so blended pixels at the edges of the curve add to neither
            // sum.
            const QColor c = shot.pixelColor(x, y);
            background += c == QColor(255, 228, 83);
            white += c == QColor(Qt::white);
        }
    EXPECT_GT(background, area.width() * area.height() / 2);
    // For an area 400 pixels wide this asks for more than 400 white pixels, on average over one
    // per column.
    EXPECT_GT(white, area.width());

    // The view lets go of the model before it is destroyed. The preview factory is set on the
    // class and would outlast this test, so it is emptied here.
    view->setModel(nullptr);
    model.reset();
    PipeModel::setPreviewFactory({});
}
