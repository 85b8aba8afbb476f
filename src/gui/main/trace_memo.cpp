#include "gui/main/trace_memo.h"

#include "core/link/protocol.h"

#include <QScrollBar>
#include <utility>

TraceMemo::TraceMemo(QWidget* parent) : QPlainTextEdit(parent) {
    // Nothing is ever typed into it: an undo history would only keep copies of the trace.
    setUndoRedoEnabled(false);
}

void TraceMemo::AddChunk(const QByteArray& chunk) {
    if (isVisible())
        appendPlainText(FormatHexTrace(chunk));
    else
        // A copy of its own: the chunk shares the serial port's whole read block, which a
        // kept chunk of a few bytes would otherwise hold on to.
        kept.append(QByteArray(chunk.constData(), chunk.size()));
}

int TraceMemo::LineCount() const {
    // An empty box holds one empty block, which is no line.
    const int shown = document()->isEmpty() ? 0 : blockCount();
    return shown + int(kept.size());
}

void TraceMemo::Empty() {
    kept.clear();
    clear();
}

void TraceMemo::FormatKept() {
    if (kept.isEmpty())
        return;
    QStringList lines;
    lines.reserve(kept.size());
    for (const QByteArray& chunk : std::as_const(kept))
        lines.append(FormatHexTrace(chunk));
    kept.clear();
    const int top = verticalScrollBar()->value();
    // One append of many lines gives the lines that one append each would.
    appendPlainText(lines.join(QLatin1Char('\n')));
    verticalScrollBar()->setValue(top);
}

void TraceMemo::SetShownFont(const QFont& font) {
    if (isVisible())
        setFont(font);
    else
        shownFont = font;
}

void TraceMemo::showEvent(QShowEvent* event) {
    if (shownFont)
        setFont(*std::exchange(shownFont, std::nullopt));
    // Lines appended while the box was not visible bring its cursor, at their end, into view
    // when it is shown: so do the kept ones.
    const bool keptAny = !kept.isEmpty();
    FormatKept();
    if (keptAny)
        ensureCursorVisible();
    QPlainTextEdit::showEvent(event);
}
