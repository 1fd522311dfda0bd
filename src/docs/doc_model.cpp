#include "docs/doc_model.hpp"

#include "text/json_pull.hpp"

namespace kavelin {
namespace {

// A list member: a second occurrence of the member replaces the first, as with any field.
template <class T, class ReadOne>
bool readList(JsonPull& json, std::vector<T>& list, ReadOne readOne) {
  list.clear();
  return json.array([&] {
    list.emplace_back();
    return readOne(json, list.back());
  });
}

bool readRun(JsonPull& json, DocRun& run) {
  return json.object([&](std::string_view key) {
    switch (memberIndex(key, {"text", "img", "w", "h", "b", "color", "size"})) {
      case 0:
        return json.read(run.text);
      case 1:
        return json.read(run.img);
      case 2:
        return json.read(run.width);
      case 3:
        return json.read(run.height);
      case 4:
        return json.read(run.bold);
      case 5:
        return json.read(run.color);
      case 6:
        return json.read(run.size);
      default:
        return json.skip();
    }
  });
}

bool readRuns(JsonPull& json, std::vector<DocRun>& runs) {
  return readList(json, runs, readRun);
}

bool readCell(JsonPull& json, DocCell& cell) {
  return json.object([&](std::string_view key) {
    switch (memberIndex(key, {"paras", "shade"})) {
      case 0:
        return readList(json, cell.paras, readRuns);
      case 1:
        return json.read(cell.shade);
      default:
        return json.skip();
    }
  });
}

bool readRow(JsonPull& json, std::vector<DocCell>& row) {
  return readList(json, row, readCell);
}

bool readWidth(JsonPull& json, std::int64_t& width) {
  return json.read(width);
}

bool readBlock(JsonPull& json, DocBlock& block) {
  return json.object([&](std::string_view key) {
    switch (memberIndex(key, {"t", "runs", "align", "rows", "head", "widths", "height", "border",
                              "space", "keep", "center"})) {
      case 0:
        return json.read(block.type);
      case 1:
        return readRuns(json, block.runs);
      case 2:
        return json.read(block.align);
      case 3:
        return readList(json, block.rows, readRow);
      case 4:
        return json.read(block.head);
      case 5:
        return readList(json, block.widths, readWidth);
      case 6:
        return json.read(block.height);
      case 7:
        return json.read(block.border);
      case 8:
        return json.read(block.space);
      case 9:
        return json.read(block.keep);
      case 10:
        return json.read(block.center);
      default:
        return json.skip();
    }
  });
}

bool readDoc(JsonPull& json, Doc& doc) {
  return json.object([&](std::string_view key) {
    switch (memberIndex(key, {"title", "credit", "blocks"})) {
      case 0:
        return json.read(doc.title);
      case 1:
        return json.read(doc.credit);
      case 2:
        return readList(json, doc.blocks, readBlock);
      default:
        return json.skip();
    }
  });
}

}  // namespace

Result<DocxRequest> readDocxRequest(std::string_view body) {
  JsonPull json(body);
  DocxRequest request;
  bool read = json.object([&](std::string_view key) {
    switch (memberIndex(key, {"name", "doc"})) {
      case 0:
        return json.read(request.name);
      case 1:
        return readDoc(json, request.doc);
      default:
        return json.skip();
    }
  });
  if (!read) return fail("not a document");
  return request;
}

}  // namespace kavelin
