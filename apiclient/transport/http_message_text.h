// HTTP/1.1 text of requests and responses, for the inner parts of multipart batches: a request
// head written into a writer, and one raw response read back into a response object. Neither
// touches the network.
#ifndef APICLIENT_TRANSPORT_HTTP_MESSAGE_TEXT_H_
#define APICLIENT_TRANSPORT_HTTP_MESSAGE_TEXT_H_

#include "apiclient/data/data_reader.h"
#include "apiclient/data/data_writer.h"
#include "apiclient/transport/http_request.h"
#include "apiclient/transport/http_response.h"

namespace zarnokapis_client {

// Appends "<method> <url> HTTP/1.1", every header in header order and the empty line, each
// ended by CRLF. When the request line cannot be written nothing more is.
void WriteRequestHead(const HttpRequest& request, DataWriter* writer);

// Reads one response from the reader's position into `response` (cleared first): the status
// line's code, the headers (repeated names kept in order) and the rest of the data as the body.
// A malformed text is recorded as UNKNOWN on the response state's transport status; whatever
// was read before the fault stays in the response.
void ParseResponseText(DataReader* reader, HttpResponse* response);

}  // namespace zarnokapis_client

#endif  // APICLIENT_TRANSPORT_HTTP_MESSAGE_TEXT_H_
