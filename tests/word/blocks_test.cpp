// The report's chart: a chart part with its content type and relationship, and the data as an
// embedded workbook that "Edit Data" opens.
#include "word/blocks.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "tests/support/document_support.h"

namespace orvanta {
namespace {

TEST(AddBarChart, AddsTheChartPartAndItsWorkbook) {
    word::Package p = testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("x")));
    word::BarChart chart;
    chart.title = u"章节相似度（%）";
    chart.seriesName = u"相似度（%）";
    chart.categories = {u"前言部分", u"第一章 <绪论> & 方法"};
    chart.values = {12.5, 100.0};
    const word::Result<std::string> added = word::AddBarChart(p, chart, 5000000, 2000000);
    ASSERT_TRUE(added) << added.message();
    const std::string& paragraph = added.value();
    ASSERT_FALSE(paragraph.empty());
    EXPECT_NE(paragraph.find("r:id=\"rIdChart1\""), std::string::npos) << paragraph;

    ASSERT_NE(p.Part("word/charts/chart1.xml"), nullptr);
    const std::string& chartXml = *p.Part("word/charts/chart1.xml");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(chartXml.c_str()));
    EXPECT_TRUE(doc.select_node("//c:externalData[@r:id='rId1']"));
    EXPECT_TRUE(doc.select_node("//c:cat//c:pt[@idx='1']/c:v[text()='第一章 <绪论> & 方法']"));
    EXPECT_TRUE(doc.select_node("//c:val//c:pt[@idx='0']/c:v[text()='12.50']"));
    EXPECT_NE(p.Part("[Content_Types].xml")->find("/word/charts/chart1.xml"), std::string::npos);
    EXPECT_NE(p.Part("[Content_Types].xml")->find("Extension=\"xlsx\""), std::string::npos);
    EXPECT_NE(p.Part("word/_rels/document.xml.rels")->find("charts/chart1.xml"), std::string::npos);

    // The workbook holds the same categories and values, where the chart's references say.
    ASSERT_NE(p.Part("word/embeddings/Orvanta_Chart_Data1.xlsx"), nullptr);
    word::Package book;
    ASSERT_EQ(book.LoadBytes(*p.Part("word/embeddings/Orvanta_Chart_Data1.xlsx")),
              word::ReadStatus::Ok);
    pugi::xml_document sheet;
    ASSERT_TRUE(sheet.load_string(book.Part("xl/worksheets/sheet1.xml")->c_str()));
    EXPECT_TRUE(sheet.select_node("//c[@r='A3']/is/t[text()='第一章 <绪论> & 方法']"));
    EXPECT_TRUE(sheet.select_node("//c[@r='B2']/v[text()='12.50']"));
    EXPECT_TRUE(sheet.select_node("//c[@r='B3']/v[text()='100.00']"));
    EXPECT_NE(chartXml.find("Sheet1!$A$2:$A$3"), std::string::npos);

    // A second chart gets parts and a relationship of its own.
    const word::Result<std::string> second = word::AddBarChart(p, chart, 5000000, 2000000);
    ASSERT_TRUE(second) << second.message();
    ASSERT_FALSE(second.value().empty());
    EXPECT_NE(p.Part("word/charts/chart2.xml"), nullptr);
    EXPECT_NE(p.Part("word/embeddings/Orvanta_Chart_Data2.xlsx"), nullptr);
}

TEST(AddBarChart, APackageWithoutMainPartTakesNoChart) {
    word::Package p;
    const word::Result<std::string> added = word::AddBarChart(p, word::BarChart{}, 1, 1);
    EXPECT_FALSE(added);
    EXPECT_FALSE(added.message().empty());
}

}  // namespace
}  // namespace orvanta
