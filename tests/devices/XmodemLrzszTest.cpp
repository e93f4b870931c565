// XMODEM transfers of the RS-232C port's default client against lrzsz's rx and sx.  The test plays
// the guest: each byte passes through the built-in port's USART (A00h, A02h) with VM time advancing,
// between the client and an rx or sx process on pipes.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devices/InputMachine.h"
#include "foundation/util/FileUtil.h"

namespace
{
using Bytes = std::vector<unsigned char>;
constexpr int64_t BYTE_TIME_NS = 20000; // two character times: the USART is ready again

// A linear congruential generator with a fixed seed, so the same size gives the same bytes on
// every run. The bytes come from bits 16 to 23 because the low bits of such a generator repeat
// quickly; bit 0 just flips at each step.
Bytes TestData(size_t size)
{
	Bytes data(size);
	uint32_t x = 12345;
	for(auto &b : data)
	{
		x = x * 1103515245 + 12345;
		b = (unsigned char)(x >> 16);
	}
	return data;
}

struct XmodemPeer : public InputMachine
{
	std::filesystem::path dir;

	void SetUp() override
	{
		// The folder is named after the test, so the two tests can't delete each other's files. It
		// is emptied before a test and not after, which leaves the transferred files there to look
		// at.
		dir = std::filesystem::path(QUORLAN_BINARY_DIR) / "test-output" / "xmodem-lrzsz" /
		      testing::UnitTest::GetInstance()->current_test_info()->name();
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
		auto &serial = towns->serialport;
		// Both bytes go to the same port and the USART tells them apart by order: first the mode,
		// then the command that enables both directions.
		serial.WriteIOByte(0xA02, 0x4E);
		serial.WriteIOByte(0xA02, 0x05); // TxEN, RxE
	}

	// Runs `args` in dir with its standard input and output joined to the port; true when it exits 0.
	bool Run(const std::vector<std::string> &args)
	{
		// Element 0 of each pipe is the read end and element 1 the write end; toChild becomes the
		// peer's input, fromChild its output.
		int toChild[2], fromChild[2];
		if(0 != pipe(toChild) || 0 != pipe(fromChild))
		{
			return false;
		}
		const pid_t pid = fork();
		if(0 == pid)
		{
			dup2(toChild[0], 0);
			dup2(fromChild[1], 1);
			const int devNull = open("/dev/null", O_WRONLY);
			dup2(devNull, 2);
			// If the child kept this write end of its own input, it would never see end of file
			// there.
			close(toChild[1]);
			close(fromChild[0]);
			if(0 != chdir(dir.c_str()))
			{
				// _exit leaves without flushing stdio buffers copied from the test process. The
				// nonzero code makes Run return false, as 127 does below when execvp comes back.
				_exit(126);
			}
			std::vector<char *> argv;
			for(auto &a : args)
			{
				argv.push_back(const_cast<char *>(a.c_str()));
			}
			argv.push_back(nullptr);
			execvp(argv[0], argv.data());
			_exit(127);
		}
		close(toChild[0]);
		// The read below returns 0 at the peer's exit only if the parent holds no copy of this
		// write end.
		close(fromChild[1]);
		fcntl(fromChild[0], F_SETFL, O_NONBLOCK);

		auto &serial = towns->serialport;
		bool peerOpen = true;
		// Bounded by protocol steps, not by time: each pass moves bytes or waits for the peer.
		for(int pass = 0; pass < 200000 && peerOpen; ++pass)
		{
			pollfd pfd{fromChild[0], POLLIN, 0};
			// A timeout is no error: read then gives -1, the copy loop is skipped, and the pass
			// still collects the client's bytes, for which the peer may be waiting.
			poll(&pfd, 1, 10);
			unsigned char buf[4096];
			const ssize_t n = read(fromChild[0], buf, sizeof(buf));
			if(0 == n)
			{
				peerOpen = false;
			}
			for(ssize_t i = 0; i < n; ++i)
			{
				towns->townsTime += BYTE_TIME_NS;
				EXPECT_NE(0u, serial.ReadIOByte(0xA02) & 1) << "TxRDY";
				serial.WriteIOByte(0xA00, buf[i]);
			}
			Bytes toPeer;
			for(;;)
			{
				// Time moves on before each status check so that the client's next byte can
				// arrive; bit 1 still clear means it has nothing more to send for now.
				towns->townsTime += BYTE_TIME_NS;
				if(0 == (serial.ReadIOByte(0xA02) & 2))
				{
					break;
				}
				toPeer.push_back((unsigned char)serial.ReadIOByte(0xA00));
			}
			for(size_t done = 0; done < toPeer.size();)
			{
				const ssize_t w = write(toChild[1], toPeer.data() + done, toPeer.size() - done);
				if(w < 0 && EINTR != errno)
				{
					break;
				}
				// A pipe may take only part of the data, so writing resumes at done. An
				// interrupted write gives -1, adds nothing and is tried again.
				done += (0 < w ? (size_t)w : 0);
			}
		}
		// Closing the pipes before waitpid gives a peer that is still reading its end of file, so
		// that the wait can finish.
		close(toChild[1]);
		close(fromChild[0]);
		int status = 0;
		waitpid(pid, &status, 0);
		return WIFEXITED(status) && 0 == WEXITSTATUS(status);
	}
};
} // namespace

TEST_F(XmodemPeer, RxTakesTheClientsSends)
{
	struct Case
	{
		unsigned int blockSize;
		bool crc;
		size_t size;
	};
	for(const Case c : {Case{128, false, 1000}, Case{128, true, 300}, Case{1024, true, 2500}, Case{1024, false, 1024}})
	{
		const Bytes data = TestData(c.size);
		auto &client = towns->serialport.defaultClients[0];
		// In XMODEM the receiver opens the transfer and picks the check, so the client is told
		// only the block size and rx's -c asks for CRC.
		client.StartXmodemSend(data, c.blockSize);
		const std::string name = "sent-" + std::to_string(c.blockSize) + (c.crc ? "-crc" : "-sum") + ".bin";
		std::vector<std::string> args = {"rx", "-b", "-q"};
		if(c.crc)
		{
			args.push_back("-c");
		}
		args.push_back(name);
		testing::internal::CaptureStdout();
		const bool ok = Run(args);
		testing::internal::GetCapturedStdout();
		ASSERT_TRUE(ok) << name;

		Bytes expected = data;
		// XMODEM carries no file length, so rx saves whole blocks. 1000 bytes in blocks of 128
		// give 1127 / 128 = 8 blocks, 1024 bytes with 24 of filler; exactly 1024 bytes in one
		// 1024-byte block get none.
		expected.resize((data.size() + c.blockSize - 1) / c.blockSize * c.blockSize, 0x05);
		EXPECT_EQ(expected, ReadBinaryFile((dir / name).string())) << name;
		EXPECT_EQ((uint32_t)TownsSerialPort::DefaultClient::MODE_ECHO, client.mode) << name;
	}
}

TEST_F(XmodemPeer, TheClientReceivesFromSx)
{
	struct Case
	{
		bool oneK;
		bool crc;
		size_t size;
	};
	for(const Case c : {Case{false, false, 700}, Case{false, true, 128}, Case{true, true, 3000}})
	{
		const Bytes data = TestData(c.size);
		const std::string source = std::string("source-") + (c.oneK ? "1k" : "128") + (c.crc ? "-crc" : "-sum");
		ASSERT_TRUE(WriteBinaryFile((dir / source).string(), data.size(), data.data()));
		const std::string target = (dir / (source + ".received")).string();
		auto &client = towns->serialport.defaultClients[0];
		// Here the client is the receiver, so it is the one told which check to ask for.
		client.StartXmodemReceive(target, c.crc);
		std::vector<std::string> args = {"sx", "-b", "-q"};
		if(c.oneK)
		{
			args.push_back("-k");
		}
		args.push_back(source);
		testing::internal::CaptureStdout();
		const bool ok = Run(args);
		const std::string out = testing::internal::GetCapturedStdout();
		ASSERT_TRUE(ok) << source;
		EXPECT_NE(std::string::npos, out.find("Saved:" + target)) << source;

		const Bytes saved = ReadBinaryFile(target);
		// Stops the test before the slices below could run past the end of a short file.
		ASSERT_LE(data.size(), saved.size()) << source;
		EXPECT_EQ(data, Bytes(saved.begin(), saved.begin() + (long)data.size())) << source;
		EXPECT_EQ(Bytes(saved.size() - data.size(), 0x1A), Bytes(saved.begin() + (long)data.size(), saved.end())) << source;
		EXPECT_EQ(0u, saved.size() % 128) << source;
		// Less than one block of padding: 700 bytes are saved as 768, with 68 bytes of 1Ah, and
		// 128 bytes stay 128.
		EXPECT_GT(c.oneK ? 1024u : 128u, saved.size() - data.size()) << source;
	}
}
