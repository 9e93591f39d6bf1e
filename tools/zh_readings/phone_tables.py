"""Phone vocabulary of the Chinese front end, built from its rules.

The C++ front end spells its tables out entry by entry; this module derives
the same tables from the rule (longest initial, rest is the final) plus the
irregular groups, so the two can be checked against each other.
"""

SPECIAL_SYMBOLS = ["sil", "eos", "sp", "#0", "#1", "#2", "#3", "^"]
INITIALS = ["b", "c", "ch", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p",
            "q", "r", "s", "sh", "t", "x", "z", "zh"]
FINALS = ["a", "ai", "an", "ang", "ao", "e", "ei", "en", "eng", "er", "i",
          "ia", "ian", "iang", "iao", "ie", "ii", "iii", "in", "ing", "iong",
          "iou", "o", "ong", "ou", "u", "ua", "uai", "uan", "uang", "uei",
          "uen", "ueng", "uo", "v", "van", "ve", "vn"]

SYLLABLE_KEYS = """
a ai an ang ao
ba bai ban bang bao be bei ben beng bi bian biao bie bin bing bo bu
ca cai can cang cao ce cen ceng cha chai chan chang chao che chen cheng chi
chong chou chu chua chuai chuan chuang chui chun chuo ci cong cou cu cuan cui
cun cuo
da dai dan dang dao de dei den deng di dia dian diao die ding diu dong dou du
duan dui dun duo
e ei en eng er
fa fan fang fei fen feng fo fou fu
ga gai gan gang gao ge gei gen geng gong gou gu gua guai guan guang gui gun guo
ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang hui hun huo
ji jia jian jiang jiao jie jin jing jiong jiu ju juan jue jun
ka kai kan kang kao ke kei ken keng kong kou ku kua kuai kuan kuang kui kun kuo
la lai lan lang lao le lei leng li lia lian liang liao lie lin ling liu lo long
lou lu lv luan lve lue lun luo
ma mai man mang mao me mei men meng mi mian miao mie min ming miu mo mou mu
na nai nan nang nao ne nei nen neng ng ni nia nian niang niao nie nin ning niu
nong nou nu nv nuan nve nue nuo
o ou
pa pai pan pang pao pe pei pen peng pi pian piao pie pin ping po pou pu
qi qia qian qiang qiao qie qin qing qiong qiu qu quan que qun
ran rang rao re ren reng ri rong rou ru rua ruan rui run ruo
sa sai san sang sao se sen seng sha shai shan shang shao she shei shen sheng
shi shou shu shua shuai shuan shuang shui shun shuo si song sou su suan sui sun
suo
ta tai tan tang tao te tei teng ti tian tiao tie ting tong tou tu tuan tui tun
tuo
wa wai wan wang wei wen weng wo wu
xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun
ya yan yang yao ye yi yin ying yo yong you yu yuan yue yun
za zai zan zang zao ze zei zen zeng zha zhai zhan zhang zhao zhe zhei zhen
zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo zi zong zou zu
zuan zui zun zuo
""".split()

# Syllables whose spelling hides their final.
IRREGULAR = {
    "zi": ("z", "ii"), "ci": ("c", "ii"), "si": ("s", "ii"),
    "zhi": ("zh", "iii"), "chi": ("ch", "iii"), "shi": ("sh", "iii"),
    "ri": ("r", "iii"),
    "lue": ("l", "ve"), "nue": ("n", "ve"),
    "ya": ("^", "ia"), "yan": ("^", "ian"), "yang": ("^", "iang"),
    "yao": ("^", "iao"), "ye": ("^", "ie"), "yi": ("^", "i"),
    "yin": ("^", "in"), "ying": ("^", "ing"), "yo": ("^", "iou"),
    "yong": ("^", "iong"), "you": ("^", "iou"), "yu": ("^", "v"),
    "yuan": ("^", "van"), "yue": ("^", "ve"), "yun": ("^", "vn"),
    "wa": ("^", "ua"), "wai": ("^", "uai"), "wan": ("^", "uan"),
    "wang": ("^", "uang"), "wei": ("^", "uei"), "wen": ("^", "uen"),
    "weng": ("^", "ueng"), "wo": ("^", "uo"), "wu": ("^", "u"),
    "ng": ("^", "en"),
}
for c in "ch c d g h k r sh s t zh z".split():
    IRREGULAR[c + "ui"] = (c, "uei")
for c in "ch c d g h k l r sh s t zh z".split():
    IRREGULAR[c + "un"] = (c, "uen")
for c in "d j l m n q x".split():
    IRREGULAR[c + "iu"] = (c, "iou")
for c in "jqx":
    IRREGULAR[c + "u"] = (c, "v")
    IRREGULAR[c + "uan"] = (c, "van")
    IRREGULAR[c + "ue"] = (c, "ve")
    IRREGULAR[c + "un"] = (c, "vn")

DIGITS = {"0": "零", "1": "一", "2": "二", "3": "三", "4": "四",
          "5": "五", "6": "六", "7": "七", "8": "八", "9": "九"}


def phone_ids():
    """Phone symbol to id: the specials, the initials, then every toned final."""
    symbols = SPECIAL_SYMBOLS + INITIALS
    symbols += [f + str(t) for f in FINALS for t in range(1, 6)]
    return {s: i for i, s in enumerate(symbols)}


def split_syllable(key):
    """Initial and final of a toneless syllable, by rule or as listed."""
    if key in IRREGULAR:
        return IRREGULAR[key]
    for length in (2, 1):
        if key[:length] in INITIALS:
            return key[:length], key[length:]
    return "^", key


def syllable_table():
    """Syllable to (initial, final); keys as the front end knows them."""
    return {key: split_syllable(key) for key in SYLLABLE_KEYS}
