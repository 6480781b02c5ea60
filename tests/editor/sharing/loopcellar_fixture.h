#pragma once
#include "sharing/loopcellar/Client.h"
#include "sharing/loopcellar/ServiceSettings.h"
#include "tests/support/http/fake_http_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace lctest {

// A patch object as the service sends it; tests change fields from here.
nlohmann::json patchJson(int id);
// A detail document (the fields beyond the list record).
nlohmann::json detailJson();
// `count` taxonomy entries with ids from `firstId`.
nlohmann::json taxonomyJson(int firstId, int count, const std::string& namePrefix = "entry");

// A fake service on 127.0.0.1 that the library's origin points at, with
// time-outs short enough for stalled-reply tests.
class LoopcellarServiceTest : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;

    // Serves one taxonomy kind ("categories", …) as pages of 30 from
    // `entries`, with the given totals headers (as texts; "" leaves it out).
    void serveTaxonomy(const std::string& kind, const nlohmann::json& entries,
                       std::string total = "auto", std::string pages = "auto");
    // All four kinds with two entries each, platforms "Other" and "Tolvane".
    void serveTaxonomies();

    std::unique_ptr<loopcellar::Client> makeClient();

    tvtest::FakeHttpService m_service;
};

} // namespace lctest
