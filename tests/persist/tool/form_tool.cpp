// The second process of the form-file tests.
//
//   form_tool write FORM DATABASE   stores the tests' data module, with its
//                                   session connected to DATABASE, in FORM
//   form_tool read FORM             loads FORM and prints what it holds
//
// Exit status 0 on success; an error's message goes to standard error with
// status 1.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "persist/sqlite_form.h"

int main(int argc, char** argv) {
    try {
        RegisterSqliteStreaming();
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "write" && argc == 4) {
            std::unique_ptr<host::TComponent> root(BuildDataModule(argv[3]));
            std::ofstream out(argv[2], std::ios::binary);
            const std::string bytes = WriteForm(root.get());
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
            return 0;
        }
        if (command == "read" && argc == 3) {
            std::ifstream in(argv[2], std::ios::binary);
            if (!in) throw std::runtime_error(std::string("cannot open ") + argv[2]);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::unique_ptr<host::TComponent> root(ReadForm(bytes));
            std::fputs(DescribeDataModule(root.get()).c_str(), stdout);
            return 0;
        }
        std::fputs("usage: form_tool write FORM DATABASE | form_tool read FORM\n", stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
