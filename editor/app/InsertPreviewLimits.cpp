/*
 * Weighs the pipes, mappings and comments of an incoming preset against the room left, and returns
 * a status text together with the enabled states of three controls. It keeps no state and changes
 * neither document, so it can be rerun after each edit. The free pipe and mapping counts come from
 * the caller, while the comment space is read from the main document.
 */
#include "app/InsertPreviewLimits.h"

#include "document/PipelineModel.h"

namespace {

// Zero takes the plural as well: "0 pipes", "1 pipe", "2 pipes".
QString plural(long long count) { return count == 1 ? QString() : QStringLiteral("s"); }

} // namespace

InsertPreviewLimitResult checkInsertPreviewLimits(const PipelineModel& previewed,
                                                  const PipelineModel& main,
                                                  const InsertPreviewLimitInputs& inputs)
{
    InsertPreviewLimitResult out;
    out.clearMappingsEnabled = previewed.getMappings().calcUsedCount() != 0;

    // The pipe count includes the store's entry 0, which is never merged.
    const long long pipes = qMax(0LL, static_cast<long long>(previewed.getUsedPipeCount()) - 1);
    // Widened to a signed type so that the differences below are signed. With 20 pipes and 16
    // free, the text asks to remove 4.
    const long long freePipes = inputs.freePipes;
    QString partA;
    if (pipes > freePipes && freePipes == 1)
        partA = QStringLiteral("Only a single pipe can be merged into the main preset. Remove %1 "
                               "excess pipe%2.")
                    .arg(pipes - freePipes)
                    .arg(plural(pipes - freePipes));
    else if (pipes > freePipes)
        partA = QStringLiteral("A total of %1 pipes can be merged into the main preset. Remove %2 "
                               "excess pipe%3.")
                    .arg(freePipes)
                    .arg(pipes - freePipes)
                    .arg(plural(pipes - freePipes));
    else
        partA = QStringLiteral("%1 pipe%2,").arg(pipes).arg(plural(pipes));

    const uint16_t mappings = previewed.getMappings().calcUsedCount();
    const uint16_t freeMappings = inputs.freeMappings;
    QString partB;
    if (mappings > freeMappings) {
        partA = QStringLiteral("%1 mapping%2 can be merged into the main preset. Unmap %3 excess "
                               "mapping%4.")
                    .arg(freeMappings)
                    .arg(plural(freeMappings))
                    .arg(mappings - freeMappings)
                    .arg(plural(mappings - freeMappings));
    } else {
        partB = QStringLiteral("%1 mapping%2,").arg(mappings).arg(plural(mappings));
    }

    // The comment block's one fixed byte is already in the main preset.
    const unsigned long remaining = main.getRemainingAnnotationSpaceRaw();
    const unsigned long required = previewed.getAnnotationSpaceRequired();
    // The test for zero keeps the unsigned subtraction from wrapping to a huge number. With 121
    // bytes required and 100 remaining, 120 are needed and the text asks for 20 fewer.
    const unsigned long needed = required > 0 ? required - 1 : 0;
    const uint16_t comments = previewed.getAnnotationCount();
    QString partC = QStringLiteral("%1 comment%2.").arg(comments).arg(plural(comments));
    if (needed > remaining)
        partC +=
            QStringLiteral(" Comments exceed the size limit. Please edit or remove comments to "
                           "reduce the total comments length by %1 bytes.")
                .arg(needed - remaining);
    out.deleteCommentsEnabled = comments != 0;

    const QString partD = inputs.defaultsChanging
                              ? QStringLiteral("Changes to device default port names are not "
                                               "stored in the undo history of main preset.")
                              : QString();

    // In bootloader mode this sentence replaces all the counts, since no trimming would make
    // inserting possible.
    out.status = inputs.insertDisabled
                     ? QStringLiteral("Can't be inserted while Tolvane is in Bootloader mode.")
                     : partA + QLatin1Char(' ') + partB + QLatin1Char(' ') + partC
                           + QLatin1Char(' ') + partD;
    // An exact fit is accepted. An empty preset is refused even though it would fit, because there
    // is nothing to insert.
    out.insertEnabled = needed <= remaining && mappings <= freeMappings && pipes <= freePipes
                        && !previewed.isEmpty() && !inputs.insertDisabled;
    return out;
}
