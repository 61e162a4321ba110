#!/usr/bin/python3
"""Throughput of tovira-printer-app: the app on a loopback port with one
file:// printer, K one-card PWG raster Print-Jobs sent back to back by one
client over one connection, then the filter alone on the raster the app
gave it.  Prints jobs per second and the app's overhead per job:

    median(job time) - median(filter time)

where a job's time runs from the client's sending the Print-Job to the
response (PAPPL answers a PWG raster Print-Job once the job has ended), and
the filter's time is that of rastertotovira run directly on the same raster
(process start included, as in the app).  The server's own view, from its
log, is printed too: "Starting print job." to "Completed".

usage: app-throughput.py --app APP --filter FILTER --ppd-dir DIR
                         [--jobs K] [--filter-runs R] [--driver NAME]
                         [--document PWG-RASTER-FILE]
"""

import argparse
import datetime
import http.client
import os
import re
import statistics
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "printer-app"))

# IPP value tags and the two statuses that matter here.
TAG_OPERATION, TAG_END = 0x01, 0x03
TAG_INTEGER, TAG_ENUM = 0x21, 0x23
TAG_NAME, TAG_URI, TAG_CHARSET, TAG_LANGUAGE, TAG_MIME = 0x42, 0x45, 0x47, 0x48, 0x49
OP_PRINT_JOB = 0x0002
STATUS_BUSY = 0x0507


def ipp_request(operation, request_id, attrs):
    out = bytearray(struct.pack(">BBHI", 2, 0, operation, request_id))
    out.append(TAG_OPERATION)
    for tag, name, value in attrs:
        v = value.encode()
        out += struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(v)) + v
    out.append(TAG_END)
    return bytes(out)


def ipp_response(data):
    """(status code, {attribute name: integer value}) of a response."""
    status = struct.unpack(">H", data[2:4])[0]
    values, off, name = {}, 8, ""
    while off < len(data):
        tag = data[off]
        off += 1
        if tag == TAG_END:
            break
        if tag < 0x10:
            continue
        nlen = struct.unpack(">H", data[off:off + 2])[0]
        off += 2
        if nlen:
            name = data[off:off + nlen].decode(errors="replace")
        off += nlen
        vlen = struct.unpack(">H", data[off:off + 2])[0]
        off += 2
        if tag in (TAG_INTEGER, TAG_ENUM) and vlen == 4:
            values.setdefault(name, struct.unpack(">i", data[off:off + 4])[0])
        off += vlen
    return status, values


def log_times(log_text):
    """job id -> (start, end) from the server log, in seconds."""
    def stamp(text):
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp()
    starts, ends = {}, {}
    for m in re.finditer(r"\[(\S+)\] \[Job (\d+)\] (Starting print job\.|Completed)", log_text):
        job = int(m.group(2))
        (starts if m.group(3).startswith("Starting") else ends).setdefault(job, stamp(m.group(1)))
    return {j: (starts[j], ends[j]) for j in starts if j in ends}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--app", required=True)
    ap.add_argument("--filter", required=True)
    ap.add_argument("--ppd-dir", required=True)
    ap.add_argument("--jobs", type=int, default=100)
    ap.add_argument("--filter-runs", type=int, default=30)
    ap.add_argument("--driver", default="tovira-marlin")
    ap.add_argument("--document", help="a PWG raster file to send (default: a one-card design)")
    args = ap.parse_args()
    if args.jobs < 1 or args.filter_runs < 1:
        ap.error("--jobs and --filter-runs must be at least 1")

    os.environ.update({"TOVAPP_BIN": os.path.abspath(args.app),
                       "TOVAPP_FILTER": os.path.abspath(args.filter),
                       "TOVAPP_PPD_DIR": os.path.abspath(args.ppd_dir)})
    import rasters
    import tovapp

    if args.document:
        with open(args.document, "rb") as f:
            document = f.read()
    else:
        document = rasters.write_pwg_raster([rasters.card_design(1016, 648, 7)], 1016, 648)

    def print_jobs(server, count):
        """Prints count jobs one after the other on the server's printer
        "bench"; the answer times, the job ids and the busy answers."""
        out_dir = os.path.join(server.dir, "out")
        os.mkdir(out_dir)
        server.add_printer("bench", args.driver, "file://" + out_dir)
        uri = server.uri("bench")
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
        job_times, job_ids, busy = [], [], 0
        for k in range(count):
            body = ipp_request(OP_PRINT_JOB, k + 1, [
                (TAG_CHARSET, "attributes-charset", "utf-8"),
                (TAG_LANGUAGE, "attributes-natural-language", "en"),
                (TAG_URI, "printer-uri", uri),
                (TAG_NAME, "requesting-user-name", "bench"),
                (TAG_NAME, "job-name", "bench-%04d" % k),
                (TAG_MIME, "document-format", "image/pwg-raster")]) + document
            deadline = time.monotonic() + 60
            while True:
                t0 = time.monotonic()
                conn.request("POST", "/ipp/print/bench", body,
                             {"Content-Type": "application/ipp"})
                response = conn.getresponse()
                data = response.read()
                t1 = time.monotonic()
                status, values = ipp_response(data)
                if status == STATUS_BUSY and time.monotonic() < deadline:
                    # The previous job had not quite let go of the printer.
                    busy += 1
                    continue
                break
            if status >= 0x0100 or values.get("job-state") != 9:
                raise SystemExit("job %d: status 0x%04x, job-state %s\n%s" % (
                    k, status, values.get("job-state"), server.diagnostics(60)))
            job_times.append(t1 - t0)
            job_ids.append(values.get("job-id"))
        conn.close()
        server.check_alive()
        return job_times, job_ids, busy

    # The raster that the app gives the filter, taken on a server of its own
    # with a copy-taking script in front of the filter, so that the timed
    # server runs the filter alone.
    taps = tempfile.mkdtemp(prefix="tovapp-bench-taps-")
    tap_server = tovapp.AppServer(log_level="info",
                                  env={"TOVIRA_APP_FILTER": tovapp.raster_tap(taps)})
    try:
        tap_server.start()
        _, tap_ids, _ = print_jobs(tap_server, 1)
        tap_server.stop()
        with open(os.path.join(taps, "bench-%d.ras" % tap_ids[0]), "rb") as f:
            raster = f.read()
    finally:
        tap_server.cleanup()
        tovapp.shutil.rmtree(taps, ignore_errors=True)

    server = tovapp.AppServer(log_level="info")
    try:
        server.start()
        first_send = time.monotonic()
        job_times, job_ids, busy = print_jobs(server, args.jobs)
        last_answer = time.monotonic()

        ppd = os.path.join(args.ppd_dir, tovapp.PPDS[args.driver])
        filter_times = []
        for _ in range(args.filter_runs):
            t0 = time.monotonic()
            status, _, err = rasters.run_filter(args.filter, ppd, [], raster)
            filter_times.append(time.monotonic() - t0)
            if status != 0:
                raise SystemExit("the filter failed (%d): %s" % (status, err[-2000:]))
        server_times = [e - s for s, e in log_times(server.log()).values()]
        server.stop()
    finally:
        server.cleanup()

    job_ms = statistics.median(job_times) * 1000
    filter_ms = statistics.median(filter_times) * 1000
    print("jobs                      %d (%s, %s, Print-Job back to back)"
          % (args.jobs, args.driver, os.path.basename(args.document) if args.document
             else "one-card PWG raster"))
    print("jobs per second           %.1f" % (args.jobs / (last_answer - first_send)))
    print("job time, median          %.1f ms (min %.1f, max %.1f)"
          % (job_ms, min(job_times) * 1000, max(job_times) * 1000))
    if server_times:
        print("server start-to-end       %.1f ms median (from its log)"
              % (statistics.median(server_times) * 1000))
    print("filter alone, median      %.1f ms (%d runs)" % (filter_ms, args.filter_runs))
    print("overhead per job          %.1f ms" % (job_ms - filter_ms))
    print("busy answers              %d" % busy)


if __name__ == "__main__":
    main()
