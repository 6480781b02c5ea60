// Comments hand the whole set to the session once per change; port names
// refresh the port pipes' cells and compare the two sets separately.
#include "document_fixture.h"

#include <QSignalSpy>

#include <functional>

TEST_F(DocumentTest, EachCommentChangeSendsTheWholeSetOnce)
{
    addInput(0);
    struct Step
    {
        const char* name;
        std::function<void()> run;
        int count;
    };
    const Step steps[] = {
        {"initial comment", [&] { doc.addInitialAnnotation(QStringLiteral("a")); }, 1},
        {"comment next to a row",
         [&] { doc.addAnnotation(doc.index(1, 0), QStringLiteral("b"), true); }, 2},
        {"changed text", [&] { doc.setAnnotation(doc.index(0, 0), QStringLiteral("c")); }, 2},
        {"removed", [&] { doc.removeAnnotation(doc.index(0, 0)); }, 1},
        {"undone", [&] { stack.undo(); }, 2},
        {"inserted without undo",
         [&] { doc.insertComment(doc.index(0, 0), QStringLiteral("d"), false); }, 3},
        {"all replaced", [&] { doc.setAnnotations(Annotations()); }, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int before = sync.setAnnotationsCount;
        s.run();
        EXPECT_EQ(sync.setAnnotationsCount, before + 1);
        EXPECT_EQ(sync.annotations.size(), size_t(s.count));
        EXPECT_EQ(sync.annotations, doc.getAnnotations());
    }
}

TEST_F(DocumentTest, PortNamesRefreshThePortPipesCells)
{
    const int in5 = addInput(5);
    append(in5, MidiPipeFactory::createTranspose(1));
    append(in5, MidiPipeFactory::createOutput(9));
    addInput(6);
    QSignalSpy cells(&doc, &QAbstractItemModel::dataChanged);
    QString names[2][16];
    names[1][9] = QStringLiteral("Synth");
    doc.setPortNames(false, names, false);
    QList<QPair<int, int>> seen;
    for (const QList<QVariant>& args : cells) {
        const QModelIndex cell = args.at(0).toModelIndex();
        EXPECT_EQ(args.at(2).value<QVector<int>>(),
                  (QVector<int>{PipelineModel::PortPipeRole, Qt::DecorationRole}));
        if (!seen.contains(qMakePair(cell.row(), cell.column())))
            seen << qMakePair(cell.row(), cell.column());
    }
    // The Input on port 5, the Output to 9 and the Input on port 6.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (QList<QPair<int, int>>{{in5, 0}, {in5, 2}, {in5 + 1, 0}}));

    bool changed[2] = {true, true};
    QString sets[2][2][16];
    sets[0][1][9] = QStringLiteral("Synth");
    sets[1][0][3] = QStringLiteral("Keys");
    doc.getNameChanges(changed, sets);
    EXPECT_FALSE(changed[0]);
    EXPECT_TRUE(changed[1]);
}

// Comments within the budget: an add or edit that would not fit is refused,
// and every comment the document holds, also a load's over the budget, goes
// into the saved file.
TEST_F(DocumentTest, CommentsKeepWithinTheBudgetAndAllOfThemAreSaved)
{
    addInput(0);
    doc.setAnnotationSizeLimit(39); // count byte, then text + 3 per comment
    const QString ten(10, QLatin1Char('x'));
    doc.addInitialAnnotation(ten);                 // 14
    doc.addAnnotation(doc.index(1, 0), ten, true); // 27
    ASSERT_EQ(doc.getAnnotationCount(), 2);
    const Annotations kept = doc.getAnnotations();

    struct Case
    {
        const char* name;
        std::function<void()> run;
        int steps; // the undo steps it leaves: only the refused change is missing
    };
    const Case refused[] = {
        {"an add past the budget", [&] { doc.addAnnotation(doc.index(2, 0), ten, true); }, 0},
        {"an initial comment past the budget",
         [&] {
             doc.removeAnnotation(doc.index(0, 0));
             doc.addInitialAnnotation(QString(30, QLatin1Char('y')));
         },
         1},
        {"an edit past the budget",
         [&] { doc.setAnnotation(doc.index(0, 0), QString(24, QLatin1Char('z'))); }, 0},
        {"an edit through the item model",
         [&] { EXPECT_FALSE(doc.setData(doc.index(0, 0), QString(24, QLatin1Char('z')))); }, 0},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const int at = stack.index();
        c.run();
        EXPECT_EQ(stack.index() - at, c.steps);
        while (stack.index() > at)
            stack.undo();
        EXPECT_EQ(doc.getAnnotations(), kept);
    }
    // Up to the last byte is fine: 27 + 12 = 39.
    doc.addAnnotation(doc.index(2, 0), QString(9, QLatin1Char('w')), true);
    EXPECT_EQ(doc.getAnnotationCount(), 3);

    // A preset whose comments need more than the budget keeps and saves them
    // all, and the load says that the hub cannot take them all.
    Annotations many;
    for (uint16_t key = 1; key <= 5; ++key)
        many.set(key, QString(20, QLatin1Char('m')));
    doc.setAnnotations(many);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        ASSERT_TRUE(doc.save(out));
    }
    QUndoStack otherStack;
    PipelineModel other(nullptr, &otherStack, 256, 64, nullptr, nullptr, sync, nullptr);
    other.setAnnotationSizeLimit(39);
    QString note;
    QDataStream in(bytes);
    ASSERT_TRUE(other.load(in, &note));
    EXPECT_EQ(other.getAnnotations(), many);
    EXPECT_TRUE(note.contains(QLatin1String("hub"))) << note.toStdString();
}
