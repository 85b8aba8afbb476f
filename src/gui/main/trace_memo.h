#pragma once

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <optional>

// The trace box `Memo`: one line of FormatHexTrace per received chunk. While the box is not
// visible the chunks are kept as they came and formatted when it is shown or read, so an
// unwatched trace costs neither formatting nor layout.
class TraceMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TraceMemo(QWidget* parent = nullptr);

    // The line of one chunk: appended at once while the box is visible, kept otherwise.
    void AddChunk(const QByteArray& chunk);
    // The lines held, those of kept chunks included.
    int LineCount() const;
    // Empties the trace, kept chunks included.
    void Empty();
    // Appends the lines of the kept chunks; where the box is scrolled stays as it was, as
    // appending to a box nobody sees leaves it.
    void FormatKept();
    // The face the lines are shown in, taken when the box is first shown: a face of its own,
    // which runs that never show the trace need not load.
    void SetShownFont(const QFont& font);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QList<QByteArray> kept;
    std::optional<QFont> shownFont;
};

// How the main window holds its trace box. Reaching the box through `->` formats the kept
// chunks first, so whatever reads it sees every line; the trace's own handling uses the
// members, which format nothing.
class TraceBox {
public:
    TraceBox& operator=(TraceMemo* created) {
        memo = created;
        return *this;
    }
    TraceMemo* operator->() const { return get(); }
    operator TraceMemo*() const { return get(); }
    TraceMemo* get() const {
        memo->FormatKept();
        return memo;
    }

    void AddChunk(const QByteArray& chunk) { memo->AddChunk(chunk); }
    int LineCount() const { return memo->LineCount(); }
    void Empty() { memo->Empty(); }

private:
    TraceMemo* memo = nullptr;
};
