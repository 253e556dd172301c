// What a writer makes sure of before it changes a table family, so that it
// never writes into files that disagree with each other (a header restored
// from a backup, an index put back from an earlier moment, a file another
// program left short). A Post into such a family would make it worse: a
// key that the index does not lead to is added twice, a count goes wrong
// for good.
//
// Each check throws EngineError(Damaged) naming the file and the fault; an
// index that does not match its table is called out of date, as the
// format's own engine calls it. The blocks a Post touches are checked on its
// way (KeyedFile); these look at the rest.
#pragma once

#include <string>

#include "engine/paradox/family.h"

namespace quorvane::engine::paradox {

// Why rows of this family cannot be written at all, whatever its files hold
// (it depends only on what they are, found at its opening): text keys under
// a language driver whose order is not reproduced here (collation.h), non-maintained or
// descending secondary indexes (they would be left out of date), secondary
// indexes of unkeyed tables, a keyed table without its .PX, a blob field
// without the .MB, and any companion file that could not be read. Empty
// when they can be written.
std::string writeRefusal(Family& family);

// The headers of every file against each other and against the files'
// lengths: a handful of reads, made whenever the family changed since the
// writer last looked.
void checkHeadersBeforeWriting(Family& family);

// The primary index's count of the rows against the table's own (its root's
// entries, one block read): what a reader looks at too, since a Post cut
// short whose journal was lost leaves them apart.
void checkPrimaryIndexCount(Family& family, uint64_t rows);

// The chain of the data file against its header (the record and block
// counts): one pass over the blocks' headers, made once per writer.
void checkChainBeforeWriting(Family& family);

}  // namespace quorvane::engine::paradox
