COM0:
0
8
2
0
Y
N
Y
N
CORPORAL CLEGG
Media, PA
215 566-4648
215 566-4648
;LKJJ
255
2060
11/23/94
1965406
32756
GR
23
N
1234567
7
12/31/99
1
Z
22
4
0
999999
10/05/78
\
\
Corporal Clegg
Corporal Clegg
00:00
N
N
Y
3
0
11/23/94
4:59 pm
00:00
32767
0
178230
508
Helluva Guy.
0
10
