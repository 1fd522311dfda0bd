#include "docs/doc_model.hpp"

#include <algorithm>

#include "text/json_pull.hpp"

namespace kavelin {
namespace {

// A list member: a second occurrence of the member replaces the first, as with any field.
template <class T, class ReadOne>
bool readList(JsonPull& json, std::vector<T>& list, ReadOne readOne) {
  list.clear();
  return json.array([&] {
    list.emplace_back();
    return readOne(list.back());
  });
}

// Reads the model and counts it against DocLimits as it goes, so that a body made to expand
// stops at the first element past a limit. What a repeated member reads again is counted again.
class DocReader {
 public:
  explicit DocReader(JsonPull& json) : json_(json) {}

  bool doc(Doc& doc) {
    return json_.object([&](std::string_view key) {
      switch (memberIndex(key, {"title", "credit", "blocks"})) {
        case 0:
          return json_.read(doc.title);
        case 1:
          // The credit is the footer's one run.
          return json_.read(doc.credit) && lines(doc.credit);
        case 2:
          return readList(json_, doc.blocks, [&](DocBlock& block) { return this->block(block); });
        default:
          return json_.skip();
      }
    });
  }

 private:
  static bool within(std::size_t& count, std::size_t more, std::size_t limit) {
    if (more > limit - count) return false;
    count += more;
    return true;
  }

  // The line breaks of a run's text, counted with the runs.
  bool lines(const std::string& text) {
    auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return within(runs_, breaks, DocLimits::kRuns);
  }

  bool run(DocRun& run) {
    if (!within(runs_, 1, DocLimits::kRuns)) return false;
    return json_.object([&](std::string_view key) {
      switch (memberIndex(key, {"text", "img", "w", "h", "b", "color", "size"})) {
        case 0:
          return json_.read(run.text) && lines(run.text);
        case 1:
          return json_.read(run.img);
        case 2:
          return json_.read(run.width);
        case 3:
          return json_.read(run.height);
        case 4:
          return json_.read(run.bold);
        case 5:
          return json_.read(run.color);
        case 6:
          return json_.read(run.size);
        default:
          return json_.skip();
      }
    });
  }

  bool runs(std::vector<DocRun>& runs) {
    return readList(json_, runs, [&](DocRun& r) { return run(r); });
  }

  bool cell(DocCell& cell) {
    return json_.object([&](std::string_view key) {
      switch (memberIndex(key, {"paras", "shade"})) {
        case 0:
          return readList(json_, cell.paras, [&](std::vector<DocRun>& para) {
            return within(blocks_, 1, DocLimits::kBlocks) && runs(para);
          });
        case 1:
          return json_.read(cell.shade);
        default:
          return json_.skip();
      }
    });
  }

  // The rows of a table, counted as the grid the writer fills: as rows and cells come in, the
  // count grows to rows times the widest row so far, so that one long row and many empty ones
  // stop as soon as their product passes the limit.
  bool rows(std::vector<std::vector<DocCell>>& rows) {
    const std::size_t before = cells_;
    std::size_t columns = 1;
    auto grid = [&] {
      std::size_t counted = cells_ - before;
      std::size_t wanted = rows.size() * columns;
      return wanted <= counted || within(cells_, wanted - counted, DocLimits::kCells);
    };
    return readList(json_, rows, [&](std::vector<DocCell>& row) {
      if (!grid()) return false;
      return readList(json_, row, [&](DocCell& c) {
        columns = std::max(columns, row.size());
        return grid() && cell(c);
      });
    });
  }

  bool block(DocBlock& block) {
    if (!within(blocks_, 1, DocLimits::kBlocks)) return false;
    return json_.object([&](std::string_view key) {
      switch (memberIndex(key, {"t", "runs", "align", "rows", "head", "widths", "height", "border",
                                "space", "keep", "center"})) {
        case 0:
          return json_.read(block.type);
        case 1:
          return runs(block.runs);
        case 2:
          return json_.read(block.align);
        case 3:
          return rows(block.rows);
        case 4:
          return json_.read(block.head);
        case 5:
          return readList(json_, block.widths, [&](std::int64_t& width) {
            return within(cells_, 1, DocLimits::kCells) && json_.read(width);
          });
        case 6:
          return json_.read(block.height);
        case 7:
          return json_.read(block.border);
        case 8:
          return json_.read(block.space);
        case 9:
          return json_.read(block.keep);
        case 10:
          return json_.read(block.center);
        default:
          return json_.skip();
      }
    });
  }

  JsonPull& json_;
  std::size_t blocks_ = 0;
  std::size_t cells_ = 0;
  std::size_t runs_ = 0;
};

}  // namespace

Result<DocxRequest> readDocxRequest(std::string_view body) {
  JsonPull json(body);
  DocReader reader(json);
  DocxRequest request;
  bool read = json.object([&](std::string_view key) {
    switch (memberIndex(key, {"name", "doc"})) {
      case 0:
        return json.read(request.name);
      case 1:
        return reader.doc(request.doc);
      default:
        return json.skip();
    }
  });
  if (!read) return fail("not a document");
  return request;
}

}  // namespace kavelin
