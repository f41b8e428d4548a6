#pragma once
// The work of one group thread (processGroupThread): start, range, the
// article walk, the hand-offs and the end. Internal to the engine; one
// instance lives on the group thread's stack.
//
// Everything the thread writes that others see goes through the Reporter or
// the run's guard, so an abandoned thread changes nothing shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "harvester/config/Config.h"
#include "harvester/headers/ArticleHeader.h"
#include "harvester/headers/FilterList.h"
#include "harvester/multipart/PartsStore.h"
#include "harvester/port/WindowMessages.h"
#include "harvester/run/HarvestRun.h"
#include "harvester/run/Reporter.h"
#include "harvester/run/RunState.h"

namespace ql {

class Decoder;
class RunControl;
class FileStat;
class NntpClient;
class FetchPool;
class GroupWalkLookAhead;
struct GroupJob;
struct StatBlock;

class GroupWalk {
  public:
    explicit GroupWalk(std::shared_ptr<GroupJob> job);
    ~GroupWalk();
    void run();

  private:
    enum class Next { Continue, Leave, Lost, Retry };
    enum class Stat { Culled, FastFiltered, Filtered, Part, Extracted, Repost };

    bool live() const { return state_.running && report_.current(); }
    void status(ServerPhase phase) { report_.show(ServerState{phase, serverName_}); }
    void articleStatus(ArticlePhase phase) { report_.show(ArticleState{phase, current_}); }
    void stopRun();
    void loadFilterFile();

    // Start: the connection at the start of the group. False: no connection.
    bool openConnection();
    void workOutRange(ArticleNumber first, ArticleNumber last);
    void walk();
    Next article();
    bool cullAndFilter(int32_t& lines);
    void showSubjectAndLines(int32_t lines);
    bool cullByLineCount(int32_t lines);
    void cullBySize(int32_t lines);
    // The culling rules alone, for the walk (which logs and counts them) and
    // the look-ahead (which only forecasts).
    enum class SizeCull { none, multipartOff, tooManyParts, groupMinimum, baseMinimum };
    bool overPartLimit(int32_t lines) const;
    SizeCull sizeCull(const ArticleHeader& header, int32_t lines) const;
    void fastFilter(int32_t lines);
    void filterFullHeader(int32_t lines);
    void fetchAndUseBody(int32_t lines);
    bool reconnect();
    // The server's further connections for this group (Connections=N).
    void growPool();
    // Look-ahead: the commands of the articles after the current one, queued
    // as the walk will want them (see GroupWalkLookAhead).
    void lookAhead();
    // givenUp: the article's retries were used up (each reconnection worked).
    void lostConnection(bool givenUp);
    void end();

    void count(Stat stat, double bytes);
    // Its part under the run's guard, and the panel's counter of a statistic.
    void countLocked(Stat stat, double bytes);
    static Counter counterOf(Stat stat);
    // True when a limit stopped the run: the remaining records are passed over.
    bool extracted(const FileStat& record);
    void useRecords(bool diskStop);
    void repost(const FileStat& record);
    void multipartBranch(std::optional<std::string>& body, int32_t lines);
    void postProcess(const FileStat& record);
    void netscapeUpdate();
    void makeOutputDirectory();
    int progress(int percent, int lines, float speed);

    std::shared_ptr<GroupJob> job_;
    Reporter report_;
    RunControl& control_;
    RunState& state_;
    // The group's own copy of the settings published when it began.
    Config config_;
    NntpClient& conn_;
    // The walk's commands go through it; made once the group is selected.
    std::unique_ptr<FetchPool> fetch_;
    std::unique_ptr<GroupWalkLookAhead> lookAhead_;
    Decoder& decoder_;
    PartsStore& parts_;
    std::string serverName_;
    std::string groupName_;
    std::string outputDir_;
    // The article's place and subject as last shown, kept for their texts' room.
    GroupState position_;
    ArticleSubject subject_;
    FilterList filters_;
    uint32_t notedTimeStamp_ = 0;
    ArticleNumber first_ = 0, last_ = 0;
    long start_ = 0, current_ = 0, total_ = 0;
    std::unique_ptr<ArticleHeader> header_;
    bool culled_ = false, selected_ = false, fullHeader_ = false;
    bool directoryCreated_ = false;
    bool lostForGood_ = false;  // the connection, with the group given up
    // The article's files were written: a connection lost afterwards does not
    // make it be fetched again.
    bool articleDone_ = false;
    int lostOnArticle_ = 0;  // consecutive losses of the connection on current_
    long completedPosts_ = 0, completedParts_ = 0;
    // The post joined by the current article: its parts go once its file is written.
    CompletedPost joinedPost_;
};

}  // namespace ql
