#pragma once

// The recovery part of the home screen: one box listing the unsaved edits a previous run kept when it
// was ended by a signal, each with its project, when it was kept and (for a cloud project) its account,
// and the actions "Odpri kopijo" and "Zavrzi". It keeps no state of its own: the page hands it its
// values on every rebuild and performs every action. UI thread.

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

class ViewerPageRecoverySection : public QWidget
{
    Q_OBJECT

public:
    struct Offer
    {
        QString id;
        QString title;
        QString details;
        // Why the copy cannot be opened now (its file is gone); none when it can.
        std::optional<QString> problem;
    };
    struct Values
    {
        QList<Offer> offers;
        // The page is busy, or a copy is being opened: no action starts.
        bool busy = false;
        std::function<void(const QString &id)> onOpen;
        std::function<void(const QString &id)> onDiscard;
    };

    explicit ViewerPageRecoverySection(QWidget *parent = nullptr);

    void setValues(Values values);

private:
    void rebuildRows();

    Values m_values;
    QVBoxLayout *m_rows = nullptr;
    QWidget *m_rowsHost = nullptr;
    // What the rows show now; they are built again only when it changes.
    QString m_shownSignature;
};
