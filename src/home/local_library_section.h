#pragma once

#include "src/home/recent_files_store.h"
#include "src/home/viewer_library_widgets.h"
#include "src/home/viewer_project_sort.h"

#include <QBoxLayout>
#include <QWidget>

#include <functional>

class ViewerProjectSortButton;

// The local section of the home screen ("viewer-ovrik-local-panel") and its recent-file cards. UI thread.

// One recent file: thumbnail, name with the favourite star, origin chip and the time it was opened. A
// card whose file is gone shows a broken-link picture and "Datoteka ni več na voljo" and does not open.
class RecentFileCard : public QWidget
{
public:
    static constexpr int kWidth = 210;
    static constexpr int kHeight = 260;

    RecentFileCard(const ViewerRecentFile &file, std::function<void(const QString &)> open,
        std::function<void(const QString &)> favorite, QWidget *parent = nullptr);

    bool fileExists() const { return m_fileExists; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ViewerRecentFile m_file;
    std::function<void(const QString &)> m_open;
    bool m_fileExists = false;
    bool m_pressed = false;
};

struct LocalLibrarySectionValues
{
    bool expanded = false;
    std::function<void()> toggle;
    ViewerProjectSort order = ViewerProjectSort::newestFirst;
    std::function<void(ViewerProjectSort)> orderChosen;
    QList<ViewerRecentFile> files; // already filtered
    std::function<void()> openFile;
    std::function<void(const QString &)> open;
    std::function<void(const QString &)> favorite;
};

class LocalLibrarySection : public ViewerLibrarySectionPanel
{
public:
    explicit LocalLibrarySection(QWidget *parent = nullptr);

    // Shows the values; the body is built again (the old one is deleted later).
    void setValues(LocalLibrarySectionValues values);

private:
    QWidget *buildBody();

    LocalLibrarySectionValues m_values;
    ViewerLibrarySectionHeader *m_header = nullptr;
    ViewerProjectSortButton *m_sortButton = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
};

// The message shown when no file was opened yet: a row at 480 pixels and more, else a column.
class EmptyRecentFilesCard : public QWidget
{
public:
    static constexpr int kRowWidth = 480;

    explicit EmptyRecentFilesCard(std::function<void()> openFile, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QBoxLayout *m_layout = nullptr;
};
