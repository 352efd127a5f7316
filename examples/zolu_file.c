/* zolu_file: compresses a WAV file into a container, or expands one, through libzolu.
 *
 *   zolu_file c song.wav song.zol [THREADS]   compress, checking the container
 *   zolu_file e song.zol song.wav             expand
 *
 * The files are read and written through the library's callbacks; the container is the
 * one `zolu c` writes. Exit status 0 on success, 1 with the library's message otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zolu/zolu.h>

static size_t read_file(void* user, void* buffer, size_t size) {
    FILE* f = (FILE*)user;
    size_t n = fread(buffer, 1, size, f);
    return n < size && ferror(f) ? ZOLU_IO_ERROR : n;
}

static size_t write_file(void* user, const void* data, size_t size) {
    return fwrite(data, 1, size, (FILE*)user);
}

int main(int argc, char** argv) {
    if (argc < 4 || (strcmp(argv[1], "c") != 0 && strcmp(argv[1], "e") != 0)) {
        fprintf(stderr, "usage: zolu_file c|e SOURCE DEST [THREADS]\n");
        return 2;
    }
    FILE* in = fopen(argv[2], "rb");
    FILE* out = in ? fopen(argv[3], "wb") : NULL;
    if (!in || !out) {
        fprintf(stderr, "zolu_file: cannot open %s\n", in ? argv[3] : argv[2]);
        return 1;
    }
    zolu_status status;
    if (argv[1][0] == 'c') {
        zolu_compress_options options;
        zolu_compress_options_init(&options);
        options.flags = ZOLU_CHECK;
        options.threads = argc > 4 ? atoi(argv[4]) : 1;
        status = zolu_compress(read_file, in, write_file, out, &options);
    } else {
        status = zolu_expand(read_file, in, write_file, out);
    }
    fclose(in);
    if (fclose(out) != 0 && status == ZOLU_OK) status = ZOLU_ERROR_WRITE;
    if (status != ZOLU_OK) {
        fprintf(stderr, "zolu_file: %s (libzolu %s)\n", zolu_status_message(status),
                zolu_version_string());
        return 1;
    }
    return 0;
}
