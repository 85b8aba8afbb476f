#pragma once

#include <QBrush>
#include <QList>
#include <QPen>
#include <QRect>
#include <QString>
#include <QWidget>

// The chart's legend as a widget of its own: entries flow in rows across the width, each a
// sample of how its series is drawn and the series' name. Its rectangles come from one
// layout that runs on every change of the entries and of the width, so entries never overlap.
class ChartLegend : public QWidget {
    Q_OBJECT
public:
    enum class Sample { Line, Fill, Marker };
    struct Entry {
        QString name;
        Sample sample = Sample::Line;
        QPen pen;     // the line, or the fill's or marker's edge
        QBrush brush; // the fill or the marker
        bool visible = true;
    };

    explicit ChartLegend(QWidget* parent = nullptr);

    int Add(const Entry& entry);
    // Changes the entry's look or name, keeping whether it shows.
    void SetStyle(int index, const Entry& entry);
    void SetVisible(int index, bool visible);
    bool IsVisible(int index) const { return entries.at(index).visible; }
    const Entry& At(int index) const { return entries.at(index); }

    // The rectangles of the entries shown, in the widget's coordinates, and their names.
    QList<QRect> EntryRects() const;
    QStringList VisibleNames() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Each visible entry's rectangle for the width; hidden ones get an empty one.
    QList<QRect> Layout(int width) const;
    int EntryWidth(const Entry& entry) const;
    int RowHeight() const;
    void Changed();

    QList<Entry> entries;
};
