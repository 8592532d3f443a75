#pragma once

// The data sources of the two sheet tables of the document window.

#include "SorrelbyDocument.h"
#include "SorrelbyImageTextCell.h"
#include "TableView.h"

namespace sorrelby {

// The bin range sheet's table: the names of the expression, each with the range image.
class RangeTableSource : public platform::TableDataSource
{
public:
    explicit RangeTableSource(MyDocument &document)
        : m_document(document)
    {}
    int numberOfRows(platform::TableView &) override { return int(m_document.m_rangeNames.size()); }
    QVariant objectValue(platform::TableView &, const QString &, int row) override
    {
        return m_document.m_rangeNames.value(row);
    }
    void willDisplayCell(platform::TableView &, platform::TableCell &cell, const QString &, int) override
    {
        static const QImage image = resourceImage(QStringLiteral("bin-range-single"));
        if (auto *imageCell = dynamic_cast<TWImageTextCell *>(&cell))
            imageCell->setImage(image);
    }

private:
    MyDocument &m_document;
};

// The smart bin sheet's filter table: field and operator as the index of their menus, and the text.
class FilterTableSource : public platform::TableDataSource
{
public:
    explicit FilterTableSource(MyDocument &document)
        : m_document(document)
    {}
    int numberOfRows(platform::TableView &) override { return int(m_document.m_filters.size()); }
    QVariant objectValue(platform::TableView &, const QString &column, int row) override
    {
        const std::shared_ptr<TWSmartBinFilter> filter = m_document.m_filters.value(row);
        if (!filter)
            return {};
        if (column == MyDocument::kFilterTypeColumn)
            return int(filter->filterType());
        if (column == MyDocument::kFilterMatchColumn)
            return int(filter->filterMatch());
        return filter->filterString();
    }
    void setObjectValue(platform::TableView &, const QVariant &value, const QString &column, int row) override
    {
        const std::shared_ptr<TWSmartBinFilter> filter = m_document.m_filters.value(row);
        if (!filter)
            return;
        if (column == MyDocument::kFilterTypeColumn)
            filter->setFilterType(value.toInt());
        else if (column == MyDocument::kFilterMatchColumn)
            filter->setFilterMatch(value.toInt());
        else
            filter->setFilterString(value.toString());
    }
    bool shouldEditTableColumn(platform::TableView &, const QString &, int) override { return true; }

private:
    MyDocument &m_document;
};

} // namespace sorrelby
