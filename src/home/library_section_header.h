#pragma once

#include "src/home/viewer_library_widgets.h"

// The header of the cloud and local sections and its origin chip. UI thread.

// A small pill with an optional icon and a label; emphasised chips use the theme's primary colours,
// the others its muted ones.
class LibraryOriginChip : public QWidget
{
    Q_OBJECT

public:
    LibraryOriginChip(const QString &label, const QIcon &icon, bool emphasised, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    bool emphasised() const { return m_emphasised; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QIcon m_icon;
    bool m_emphasised;
};

// A ViewerLibrarySectionHeader titled by the title followed by an origin chip of `originLabel`, with
// the subtitle below them. Each action is made in place by its maker.
ViewerLibrarySectionHeader *buildLibrarySectionHeader(bool expanded, const QString &toggleKey, const QIcon &icon,
    const QString &title, const QString &subtitle, const QString &originLabel,
    const QList<ViewerLibrarySectionHeader::PartMaker> &actions, QWidget *parent = nullptr);

// The header's title block, made in `parent`.
QWidget *buildLibrarySectionTitle(
    const QString &title, const QString &subtitle, const QString &originLabel, QWidget *parent);
