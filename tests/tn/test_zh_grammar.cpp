// The Chinese tagger and verbalizer that tn_grammar writes, loaded the way
// a model file hands them over: through streams that cannot seek.
#include <fst/fstlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "byte_stream.h"
#include "processor.h"
#include "token_parser.h"

namespace {

std::string file_bytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class TnZhGrammar : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    NoSeekStream tagger(file_bytes(TN_TAGGER_FST));
    NoSeekStream verbalizer(file_bytes(TN_VERBALIZER_FST));
    processor_ = new wetext::Processor(tagger, verbalizer);
  }
  static void TearDownTestSuite() {
    delete processor_;
    processor_ = nullptr;
  }
  // The synthesizer's order of calls.
  static std::string speak(const std::string& text) {
    return processor_->verbalize(processor_->tag(text));
  }
  struct Reading {
    std::string text, spoken;
  };
  // Each text reads as its reading, alone and inside a sentence.
  template <size_t N>
  static void expect_spoken_alone_and_in_a_sentence(const Reading (&readings)[N]) {
    for (const Reading& r : readings) {
      EXPECT_EQ(speak(r.text), r.spoken) << r.text;
      EXPECT_EQ(speak("今天天气很好。" + r.text + "，好"), "今天天气很好。" + r.spoken + "，好")
          << r.text;
    }
  }
  static wetext::Processor* processor_;
};

wetext::Processor* TnZhGrammar::processor_ = nullptr;

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = text[i];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80)
      length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead == 0xE0)
      length = 3, low = 0xA0;
    else if (lead == 0xED)
      length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
      length = 3;
    else if (lead == 0xF0)
      length = 4, low = 0x90;
    else if (lead == 0xF4)
      length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
      length = 4;
    else
      return false;
    if (i + length > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      const unsigned char byte = text[i + k];
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

bool has_ascii_digit(const std::string& text) {
  return text.find_first_of("0123456789") != std::string::npos;
}

TEST_F(TnZhGrammar, DemoSentenceIsSpokenAsChineseWords) {
  const std::string spoken = speak("2024年3月5日8:30，价格12.5元");
  EXPECT_EQ(spoken, "二零二四年三月五日八点三十分，价格十二点五元");
  EXPECT_EQ(spoken.find_first_of("0123456789:.%/$"), std::string::npos) << spoken;
}

TEST_F(TnZhGrammar, TaggerWritesTokensInWrittenOrder) {
  // The verbalizer only reads the speaking order, so these need the token
  // parser between the two transducers.
  struct Case {
    std::string text, tagged;
  };
  const Case cases[] = {
      {"3/4", R"(fraction { numerator: "三" denominator: "四" } )"},
      {"¥30", R"(money { currency: "元" value: "三十" } )"},
      {"60%", R"(measure { numerator: "六十" denominator: "百分之" } )"},
      {"8:30pm", R"(time { hour: "八" minute: "三十" noon: "下午" } )"},
      {"2024年3月5日", R"(date { year: "二零二四" month: "三" day: "五" } )"},
      {"好\"\\", R"(char { value: "好" } char { value: "\"" } char { value: "\\" } )"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(processor_->tag(c.text), c.tagged) << c.text;
}

TEST_F(TnZhGrammar, SpeaksCommonWrittenForms) {
  struct Case {
    std::string text, spoken;
  };
  const Case cases[] = {
      // dates
      {"2024年3月5日", "二零二四年三月五日"},
      {"1999年12月", "一九九九年十二月"},
      {"10月1日", "十月一日"},
      {"2008年", "二零零八年"},
      {"2024-03-05", "二零二四年三月五日"},
      {"2024/3/15", "二零二四年三月十五日"},
      {"13月", "十三月"},  // no such month: a number and a character
      // fractions
      {"3/4", "四分之三"},
      {"1/100", "一百分之一"},
      // money
      {"12.5元", "十二点五元"},
      {"¥30", "三十元"},
      {"￥1000", "一千元"},
      {"$5", "五美元"},
      {"20欧元", "二十欧元"},
      // measures
      {"5kg", "五千克"},
      {"1.5m", "一点五米"},
      {"30min", "三十分钟"},
      {"36.5℃", "三十六点五摄氏度"},
      {"60%", "百分之六十"},
      {"12.5%", "百分之十二点五"},
      {"120km/h", "每小时一百二十千米"},
      // times
      {"8:30", "八点三十分"},
      {"08:05", "八点零五分"},
      {"14:00", "十四点"},
      {"2:15", "两点十五分"},
      {"23:59:59", "二十三点五十九分五十九秒"},
      {"8：30", "八点三十分"},
      {"9:45 am", "上午九点四十五分"},
      {"8:30PM", "下午八点三十分"},
      // numbers
      {"0", "零"},
      {"7", "七"},
      {"10", "十"},
      {"15", "十五"},
      {"105", "一百零五"},
      {"110", "一百一十"},
      {"1010", "一千零一十"},
      {"10050", "一万零五十"},
      {"20000500", "两千万零五百"},
      {"3.14", "三点一四"},
      {"007", "零零七"},
      {"13800138000", "一三八零零一三八零零零"},
      // ordinary text passes through, with its separators
      {"你好，世界。 ok", "你好，世界。 ok"},
      {"他说\"是\\否\"", "他说\"是\\否\""},
      {"第3个", "第三个"},
      // a number read whole, wherever it stands
      {"28576139年", "两千八百五十七万六千一百三十九年"},
      {"今天天气很好。28576139年", "今天天气很好。两千八百五十七万六千一百三十九年"},
      {"2024年13月5日", "二零二四年十三月五日"},
      {"123456789.5", "一亿二千三百四十五万六千七百八十九点五"},
      {"10298年18日", "一万零二百九十八年十八日"},
      {"1/2/3", "一/二/三"},
      // grouped digits
      {"1,234,567元", "一百二十三万四千五百六十七元"},
      {"1,000", "一千"},
      {"$1,234.5", "一千二百三十四点五美元"},
      {"1,23", "一,二十三"},
      // signs
      {"气温-5度", "气温零下五度"},
      {"-5℃", "零下五摄氏度"},
      {"-3", "负三"},
      {"-2.5", "负二点五"},
      {"下降-5%", "下降负百分之五"},
      {"-5kg", "负五千克"},
      {"05kg", "零五千克"},  // leading zeros keep the unit, read digit by digit
      {"12-5", "十二比五"},  // between numbers a minus is no sign
      {"2024-03-05", "二零二四年三月五日"},
      // slashes: no zero denominator
      {"03/05", "三月五日"},
      {"10/05", "十月五日"},
      {"1/0", "一/零"},
      {"3/05", "三/零五"},
      {"12/25", "二十五分之十二"},
      // full-width digits
      {"２０个", "二十个"},
      {"１２：３０", "十二点三十分"},
      {"２０２４年３月", "二零二四年三月"},
      {"５０％", "百分之五十"},
      // 两 for exactly 2 before a measure word
      {"我有2个苹果", "我有两个苹果"},
      {"2本书", "两本书"},
      {"去过2次", "去过两次"},
      {"下午2点", "下午两点"},
      {"2小时", "两小时"},
      {"12个", "十二个"},
      {"22本", "二十二本"},
      {"2.2个", "二点二个"},
      {"第2个", "第二个"},
      {"2月", "二月"},
      {"2", "二"},
  };
  for (const Case& c : cases) EXPECT_EQ(speak(c.text), c.spoken) << c.text;
}

// Forms whose reading a listener hears, by family, against the reading
// written in hanzi. Each reads the same after a sentence and before more
// text.
TEST_F(TnZhGrammar, ReadsWrittenFormsAsAListenerHearsThem) {
  const Reading cases[] = {
      // integers of up to 16 digits, with or without separators
      {"1,000,000,000", "十亿"},
      {"12,345,678,901", "一百二十三亿四千五百六十七万八千九百零一"},
      {"200000000", "两亿"},
      {"100000001", "一亿零一"},
      {"100010000", "一亿零一万"},
      {"110000000", "一亿一千万"},
      {"1000000000000", "一万亿"},
      {"1,000,000", "一百万"},
      {"9999999999999999", "九千九百九十九万九千九百九十九亿九千九百九十九万九千九百九十九"},
      {"12345678901234567", "一二三四五六七八九零一二三四五六七"},  // no amount
      {"99999999", "九千九百九十九万九千九百九十九"},
      {"1,234,567元", "一百二十三万四千五百六十七元"},
      {"¥1,000,000,000", "十亿元"},
      // a leading 2 before 千, 万 and 亿
      {"2000", "两千"},
      {"2,500", "两千五百"},
      {"20000", "两万"},
      {"22000", "两万二千"},
      {"2000000000", "二十亿"},
      {"200", "二百"},
      {"12000", "一万二千"},
      // times
      {"00:00:01", "零点零分零一秒"},
      {"9:00:05", "九点零分零五秒"},
      {"8:30:00", "八点三十分"},
      {"9:00:00", "九点"},
      {"12:30:45.5", "十二点三十分四十五点五秒"},
      {"9:05:07", "九点零五分零七秒"},
      {"23:59:59", "二十三点五十九分五十九秒"},
      {"2点半", "两点半"},
      // a minus is a sign only after a blank, punctuation, a hanzi or the start
      {"COVID-19", "COVID-十九"},
      {"G-20", "G-二十"},
      {"-5℃", "零下五摄氏度"},
      {"气温-5度", "气温零下五度"},
      {"（-3）", "（负三）"},
      {"下降 -5%", "下降 负百分之五"},
      // ranges
      {"3-5个", "三到五个"},
      {"1~2天", "一到两天"},
      {"2-3天", "两到三天"},
      {"2-3kg", "两到三千克"},
      {"2-3年级", "二到三年级"},
      {"2-3", "二到三"},
      {"1～3次", "一到三次"},
      {"10%-20%", "百分之十到百分之二十"},
      {"2022-2023年", "二零二二到二零二三年"},
      {"5-10元", "五到十元"},
      {"3kg-5kg", "三千克到五千克"},
      {"5℃-10℃", "五摄氏度到十摄氏度"},
      {"8:00-10:00", "八点到十点"},
      {"3-5%", "百分之三到五"},
      {"第1-2集", "第一到二集"},
      {"3-5-7", "三-五-七"},  // a chain, no range
      {"978-7-111-12345-6", "九百七十八-七-一百一十一-一万二千三百四十五-六"},
      {"2024-03-05~2024-03-06", "二零二四年三月五日到二零二四年三月六日"},
      // a pair that is no range is a score
      {"比分3-2", "比分三比二"},
      {"112-108", "一百一十二比一百零八"},
      {"1-1平", "一比一平"},
      {"0-0", "零比零"},
      // dates
      {"2026.12.16", "二零二六年十二月十六日"},
      {"2026-12-16", "二零二六年十二月十六日"},
      {"2026.13.16", "两千零二十六点十三点十六"},  // no such month
      {"2月", "二月"},
      {"2号", "二号"},
      // phone numbers, digit by digit
      {"13812345678", "一三八一二三四五六七八"},
      {"138-1234-5678", "一三八-一二三四-五六七八"},
      {"010-12345678", "零一零-一二三四五六七八"},
      {"0755-1234567", "零七五五-一二三四五六七"},
      {"400-123-4567", "四零零-一二三-四五六七"},
      {"4008-123-456", "四零零八-一二三-四五六"},
      {"4008123456", "四零零八一二三四五六"},
      {"021-6288-1234", "零二一-六二八八-一二三四"},
      {"+86-10-12345678", "+八六-一零-一二三四五六七八"},
      {"+8613812345678", "+八六一三八一二三四五六七八"},
      // codes after 号, 码 or a letter, digit by digit
      {"卡号6222021234567890", "卡号六二二二零二一二三四五六七八九零"},
      {"验证码123456", "验证码一二三四五六"},
      {"SF1234567890123", "SF一二三四五六七八九零一二三"},
      {"GB2312", "GB二三一二"},
      {"iPhone15", "iPhone十五"},
      // 两 for exactly 2 before a measure word or a unit
      {"2人", "两人"},
      {"2块", "两块"},
      {"2块钱", "两块钱"},
      {"2元", "两元"},
      {"¥2", "两元"},
      {"2年", "两年"},
      {"2米", "两米"},
      {"2分", "两分"},
      {"2秒", "两秒"},
      {"2万", "两万"},
      {"2千", "两千"},
      {"2亿", "两亿"},
      {"2h", "两小时"},
      {"2小时", "两小时"},
      {"2kg", "两千克"},
      {"2公斤", "两公斤"},
      {"2个", "两个"},
      {"第2个", "第二个"},
      {"12个", "十二个"},
      {"22个", "二十二个"},
      {"20个", "二十个"},
      {"2.5个", "二点五个"},
      {"2年级", "二年级"},
      {"12点2分", "十二点二分"},
      {"3分2秒", "三分二秒"},
      {"第2000名", "第二千名"},
      {"第26145期", "第二万六千一百四十五期"},
      {"2%", "百分之二"},
      {"1/2", "二分之一"},
      {"-2kg", "负二千克"},
      // arithmetic and unit symbols
      {"1+1=2", "一加一等于二"},
      {"3×4", "三乘四"},
      {"8÷2=4", "八除以二等于四"},
      {"5-3=2", "五减三等于二"},
      {"10-20=-10", "十减二十等于负十"},
      {"1+2+3=6", "一加二加三等于六"},
      {"10m²", "十平方米"},
      {"5km²", "五平方千米"},
      {"3m³", "三立方米"},
      {"100㎡", "一百平方米"},
      // kept forms
      {"3.5%", "百分之三点五"},
      {"1/3", "三分之一"},
      // full-width digits read as ASCII digits
      {"２个", "两个"},
      {"１０：３０：００", "十点三十分"},
      {"２００００００００", "两亿"},
  };
  expect_spoken_alone_and_in_a_sentence(cases);
}

// The written forms of news, weather reports, sport, shop pages and phones,
// by family, against their readings in hanzi; each also inside a sentence.
TEST_F(TnZhGrammar, ReadsEverydayFormsOfNewsWeatherShopsAndPhones) {
  const Reading cases[] = {
      // behind a hanzi a minus is a sign, but a range joins two quantities and a
      // name takes its number with the hyphen silent
      {"3万-5万元", "三万到五万元"},
      {"1月-3月", "一月到三月"},
      {"上午8点-12点", "上午八点到十二点"},
      {"500米-1000米", "五百米到一千米"},
      {"2019年-2023年", "二零一九年到二零二三年"},
      {"7月1日-7月15日", "七月一日到七月十五日"},
      {"50元-80元", "五十元到八十元"},
      {"周一-周五", "周一到周五"},
      {"第3周-第5周", "第三周到第五周"},
      {"歼-20", "歼二十"},
      {"歼-35A亮相", "歼三十五A亮相"},
      {"苏-35战斗机", "苏三十五战斗机"},
      {"海拔-154米", "海拔负一百五十四米"},
      {"净胜球-3", "净胜球负三"},
      {"气温-5度", "气温零下五度"},
      {"下降-5%", "下降负百分之五"},
      {"（-3）", "（负三）"},
      {"COVID-19", "COVID-十九"},
      // other range marks
      {"3—5天", "三到五天"},
      {"3–5天", "三到五天"},
      {"3〜5天", "三到五天"},
      {"3－5天", "三到五天"},
      {"3万～5万元", "三万到五万元"},
      // negative and money ranges
      {"-5~3℃", "零下五到三摄氏度"},
      {"-5℃~3℃", "零下五摄氏度到三摄氏度"},
      {"最低-7至-1℃", "最低零下七至零下一摄氏度"},
      {"¥100-200", "一百到二百元"},
      {"$5-10", "五到十美元"},
      {"¥100-¥200", "一百元到二百元"},
      // units in letters and signs, a unit per unit, a slash after money
      {"5000mAh", "五千毫安时"},
      {"220V", "二百二十伏"},
      {"5V2A", "五伏两安"},
      {"2.4GHz", "二点四吉赫兹"},
      {"50Hz", "五十赫兹"},
      {"12GB", "十二吉字节"},
      {"100Mbps", "一百兆比特每秒"},
      {"60dB", "六十分贝"},
      {"1013hPa", "一千零一十三百帕"},
      {"30°", "三十度"},
      {"3‰", "千分之三"},
      {"35μg/m³", "每立方米三十五微克"},
      {"5元/斤", "五元每斤"},
      {"5元/kg", "五元每千克"},
      {"3次/天", "三次每天"},
      {"油耗6.5L/100km", "油耗六点五升每一百千米"},
      {"3/4kg", "四分之三千克"},
      {"5A级景区", "五A级景区"},  // a grade, no 安
      {"1V1辅导", "一V一辅导"},   // no 伏
      // money
      {"2毛", "两毛"},
      {"HK$100", "一百港元"},
      {"US$2.5亿", "二点五亿美元"},
      {"£20", "二十英镑"},
      // scores, ratios, arithmetic and comparison signs
      {"比分3:2", "比分三比二"},
      {"16:9", "十六比九"},
      {"1:50000", "一比五万"},
      {"3 + 4 = 7", "三加四等于七"},
      {"120×60×80cm", "一百二十乘六十乘八十厘米"},
      {"≥90分", "大于等于九十分"},
      {"≤-5℃", "小于等于零下五摄氏度"},
      {"±0.5", "正负零点五"},
      {"3>2", "三大于二"},
      {"√16", "根号十六"},
      {"2^10=1024", "二的十次方等于一千零二十四"},
      {"10^-6", "十的负六次方"},
      {"a²+b²=c²", "a的平方加b的平方等于c的平方"},
      // numbers a reader says digit by digit, and amounts that stay amounts
      {"拨打110", "拨打一一零"},
      {"打120", "打一二零"},
      {"火警119", "火警一一九"},
      {"客服电话95588", "客服电话九五五八八"},
      {"110米", "一百一十米"},
      {"80后", "八零后"},
      {"00后", "零零后"},
      {"波音737", "波音七三七"},
      {"空客A320", "空客A三二零"},
      {"CA981", "CA九八一"},
      {"X100", "X一百"},
      {"RTX 4090", "RTX 四零九零"},
      {"住在3楼301", "住在三楼三零一"},
      {"502室", "五零二室"},
      {"1080P", "一零八零P"},
      {"邮编100086", "邮编一零零零八六"},
      {"验证码：123456", "验证码：一二三四五六"},
      {"138 1234 5678", "一三八 一二三四 五六七八"},
      {"(010)62751234", "(零一零)六二七五一二三四"},
      {"2024赛季", "二零二四赛季"},
      // 两 before the measure words of everyday text, 二 where a series is
      // counted
      {"2室1厅", "两室一厅"},
      {"3室2厅", "三室两厅"},
      {"2所学校", "两所学校"},
      {"2门课程", "两门课程"},
      {"2例", "两例"},
      {"2届", "两届"},
      {"2栋楼", "两栋楼"},
      {"2胜1负", "两胜一负"},
      {"分成2组", "分成两组"},
      {"2年", "两年"},
      {"2年2班", "二年二班"},
      {"2楼", "二楼"},
      {"2号楼", "二号楼"},
      {"2月2日", "二月二日"},
      {"今年2季度", "今年二季度"},
      // years and months, fraction characters
      {"2026-12", "二零二六年十二月"},
      {"2026/12", "二零二六年十二月"},
      {"25年3月入职", "二五年三月入职"},
      {"½", "二分之一"},
      {"1½", "一又二分之一"},
      {"¾杯", "四分之三杯"},
  };
  expect_spoken_alone_and_in_a_sentence(cases);
}

TEST_F(TnZhGrammar, BytesThatAreNotUtf8AreDropped) {
  struct Case {
    const char* name;
    std::string text, spoken;
  };
  const Case cases[] = {
      {"bytes F8 to FF",
       "a\xF8\xFB\xFF"
       "b",
       "ab"},
      {"stray continuation", "\x80\xBF中", "中"},
      {"character cut short",
       "\xE4\xB8"
       "a",
       "a"},
      {"overlong form",
       "\xC0\xAF"
       "x",
       "x"},
      {"surrogate",
       "\xED\xA0\x80"
       "y",
       "y"},
      {"beyond U+10FFFF",
       "\xF4\x90\x80\x80"
       "z",
       "z"},
      {"NUL is invisible to the transducers",
       std::string("1\0"
                   "2元",
                   6),
       "十二元"},
      {"lead byte before a foreign byte",
       "\xE4\xFF"
       "a",
       "a"},
      {"full-width digit cut short", "\xEF\xBC中", "中"},
      {"full-width digit behind junk", "\xFF\xEF\xBC\x92个", "两个"},
      {"only junk", "\xFF\xFE", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(speak(c.text), c.spoken) << c.name;
}

TEST_F(TnZhGrammar, AnyBytesGiveWellFormedTextWithoutDigits) {
  // Random texts over all bytes, mixed with the grammar's own symbols.
  const std::string symbols[] = {"年", "月", "日", "元", "¥", ":", "/",  "%", ".",
                                 "kg", "\"", "\\", " ",  "{", "}", "\t", "pm"};
  std::mt19937 random(20240305);
  for (int trial = 0; trial < 300; ++trial) {
    std::string text;
    const int pieces = random() % 24;
    for (int i = 0; i < pieces; ++i) {
      switch (random() % 3) {
        case 0:
          text += static_cast<char>(random() % 256);
          break;
        case 1:
          text += static_cast<char>('0' + random() % 10);
          break;
        default:
          text += symbols[random() % std::size(symbols)];
      }
    }
    const std::string spoken = speak(text);
    EXPECT_TRUE(valid_utf8(spoken)) << testing::PrintToString(text);
    EXPECT_FALSE(has_ascii_digit(spoken)) << testing::PrintToString(text) << " -> " << spoken;
  }
}

// How much more the second cheapest tagging of `text` costs than the
// cheapest (infinity when there is one tagging only).
float second_reading_gap(const fst::StdVectorFst& tagger, const std::string& text) {
  fst::StringCompiler<fst::StdArc> compiler(fst::TokenType::BYTE);
  fst::StdVectorFst input, lattice, taggings, best;
  compiler(text, &input);
  fst::Compose(input, tagger, &lattice);
  fst::Project(&lattice, fst::ProjectType::OUTPUT);
  fst::RmEpsilon(&lattice);
  // One path per tagging, at its cheapest cost.
  fst::Determinize(lattice, &taggings);
  fst::ShortestPath(taggings, &best, 2);
  std::vector<float> costs;
  for (fst::ArcIterator<fst::StdVectorFst> first(best, best.Start()); !first.Done(); first.Next()) {
    float cost = first.Value().weight.Value();
    auto state = first.Value().nextstate;
    while (best.Final(state) == fst::StdArc::Weight::Zero()) {
      fst::ArcIterator<fst::StdVectorFst> next(best, state);
      cost += next.Value().weight.Value();
      state = next.Value().nextstate;
    }
    costs.push_back(cost + best.Final(state).Value());
  }
  if (costs.size() < 2) return std::numeric_limits<float>::infinity();
  return std::fabs(costs[0] - costs[1]);
}

// The grammar's costs are multiples of 1/128.
constexpr float kCostStep = 1.0f / 128;

// Texts of every kind with their tagged and spoken forms (tab-separated, one
// per line): each has one cheapest reading, so the order in which a search
// visits the paths cannot change it.
TEST_F(TnZhGrammar, CorpusTextsHaveOneCheapestReading) {
  std::unique_ptr<fst::StdVectorFst> tagger(fst::StdVectorFst::Read(TN_TAGGER_FST));
  ASSERT_NE(tagger, nullptr);
  std::ifstream corpus(TN_CORPUS);
  std::string line;
  int rows = 0;
  while (std::getline(corpus, line)) {
    const size_t first = line.find('\t'), second = line.find('\t', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    const std::string text = line.substr(0, first);
    const std::string tagged = line.substr(first + 1, second - first - 1);
    const std::string spoken = line.substr(second + 1);
    ++rows;
    EXPECT_EQ(processor_->tag(text), tagged) << text;
    EXPECT_EQ(processor_->verbalize(tagged), spoken) << text;
    EXPECT_GE(second_reading_gap(*tagger, text), kCostStep) << text;
  }
  EXPECT_GT(rows, 300);
}

// The best path of one composition of the whole text with `fst`.
std::string one_pass(const fst::StdVectorFst& fst, const std::string& text) {
  fst::StringCompiler<fst::StdArc> compiler(fst::TokenType::BYTE);
  fst::StringPrinter<fst::StdArc> printer(fst::TokenType::BYTE);
  fst::StdVectorFst input, lattice, path;
  compiler(text, &input);
  fst::Compose(input, fst, &lattice);
  fst::ShortestPath(lattice, &path);
  std::string output;
  printer(path, &output);
  return output;
}

// The spoken form after one composition of the whole text with each
// transducer, without the cut into pieces.
std::string one_pass_normalize(const fst::StdVectorFst& tagger, const fst::StdVectorFst& verbalizer,
                               const std::string& text) {
  const std::string tagged = one_pass(tagger, text);
  if (tagged.empty()) return "";
  wetext::TokenParser parser(wetext::TN);
  return one_pass(verbalizer, parser.reorder(tagged));
}

// Texts longer than a piece (64 bytes) are read in pieces; the result is
// that of one pass byte for byte, and each text has one cheapest reading.
TEST_F(TnZhGrammar, LongTextsReadAsInOnePass) {
  std::unique_ptr<fst::StdVectorFst> tagger(fst::StdVectorFst::Read(TN_TAGGER_FST));
  std::unique_ptr<fst::StdVectorFst> verbalizer(fst::StdVectorFst::Read(TN_VERBALIZER_FST));
  ASSERT_NE(tagger, nullptr);
  ASSERT_NE(verbalizer, nullptr);
  const std::string sentence = "今天天气很好，我们去公园散步吧。";
  const std::string twice = sentence + sentence;
  const std::string things[] = {
      "28576139年",
      "共有123456789012",
      "共有98765432个",
      "2024年3月5日",
      "2024-03-05",
      "8:30",
      "23:59:59",
      "12.5元",
      "¥1,234,567",
      "60%",
      "-5℃",
      "1.5km",
      "3/4",
      "第2024届",
      "2个",
      "13800138000",
      "Hello world",
      "版本v2.0.1发布",
      "kg",
      "2024年3月5日8:30",
      "3-5个",
      "COVID-19",
      "1+1=2",
      "12,345,678,901",
      "00:00:01",
      "010-12345678",
  };
  std::vector<std::string> texts;
  for (const std::string& thing : things) {
    texts.push_back(twice + thing + "  ");
    texts.push_back(twice + thing + sentence + thing + "，" + thing);
    texts.push_back(thing + sentence + sentence + sentence + thing);
  }
  // Random mixes of sentences, numbers and words in prose and in lists.
  std::mt19937 random(24);
  const std::string joints[] = {"，", "。", " ", "  ", "、", "的", "有", "是", ", "};
  for (int i = 0; i < 40; ++i) {
    std::string text;
    while (text.size() < 300) {
      text += random() % 3 == 0 ? sentence : things[random() % std::size(things)];
      text += joints[random() % std::size(joints)];
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(speak(text), one_pass_normalize(*tagger, *verbalizer, text)) << text;
    EXPECT_GE(second_reading_gap(*tagger, text), kCostStep) << text;
  }
  // Digits and symbols at random: the same result, whatever the ties.
  std::string digits_and_symbols;
  const std::string symbols[] = {
      "你", "，", "年", "元", ":", "/", "%", ".", " ", "\xFF", std::string(1, '\0')};
  while (digits_and_symbols.size() < 300) {
    digits_and_symbols +=
        random() % 2 ? std::string(1, '0' + random() % 10) : symbols[random() % std::size(symbols)];
  }
  EXPECT_EQ(speak(digits_and_symbols),
            one_pass_normalize(*tagger, *verbalizer, digits_and_symbols));
}

}  // namespace
